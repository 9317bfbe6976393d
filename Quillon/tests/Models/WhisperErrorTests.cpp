/*
 * Checks that errors compare by case together with message, and that reading a description has a
 * side effect: it logs the message.
 */
#include "Quillon/Utilities/WhisperError.hpp"

#include <gtest/gtest.h>

#include "Quillon/tests/Support/EngineLogCapture.hpp"

using quillon::WhisperError;

TEST(WhisperError, EqualityIsByCaseAndMessage)
{
    // The default argument must yield the same message as spelling it out.
    EXPECT_EQ(WhisperError::tokenizerUnavailable(), WhisperError::tokenizerUnavailable("Tokenizer is unavailable"));
    // Equal text under different cases must still count as different errors.
    EXPECT_FALSE(WhisperError::tokenizerUnavailable("Tokenizer is unavailable") ==
                 WhisperError::modelsUnavailable("Tokenizer is unavailable"));
    EXPECT_FALSE(WhisperError::decodingFailed("a") == WhisperError::decodingFailed("b"));
    EXPECT_STREQ(WhisperError::transcriptionFailed("Mel output is nil").what(), "Mel output is nil");
}

TEST(WhisperError, EveryReadOfTheDescriptionLogsIt)
{
    const quillon::testing::EngineLogCapture capture(bracken::Logging::LogLevel::error);
    const auto error = WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
    EXPECT_EQ(error.errorDescription(), "Invalid shape in alignmentWeights");
    EXPECT_EQ(error.errorDescription(), "Invalid shape in alignmentWeights");
    // Two reads give exactly two lines, so creating the error logs nothing and the second read is
    // not suppressed.
    EXPECT_EQ(capture.lines(), std::vector<std::string>(2, "Invalid shape in alignmentWeights"));
}
