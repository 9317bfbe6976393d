/*
 * Pins the exact text of each error, payload included, for a path and for a negative number, and
 * checks that what() carries the same wording, so callers may log either one.
 */
#include "TarnwellInference/WhisperError.hpp"

#include <gtest/gtest.h>

namespace tarnwell {
namespace {

TEST(WhisperError, DescribesEachCase)
{
    EXPECT_EQ(WhisperError::failedToLoadModel("/models/small").errorDescription(),
              "Failed to load model: /models/small");
    EXPECT_EQ(WhisperError::transcriptionFailed(-1).errorDescription(), "Transcription failed: -1");
    EXPECT_EQ(WhisperError::modelNotLoaded().errorDescription(), "Model not loaded");
    EXPECT_EQ(WhisperError::modelNotLoaded().errorCase(), WhisperError::Case::modelNotLoaded);
    EXPECT_STREQ(WhisperError::transcriptionFailed(3).what(), "Transcription failed: 3");
}

} // namespace
} // namespace tarnwell
