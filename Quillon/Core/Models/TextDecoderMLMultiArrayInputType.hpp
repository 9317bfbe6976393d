/*
 * Carries the decoder inputs as shared pointers that start out null; copying the struct shares the
 * arrays, so a write through one copy shows in the other.
 */
#pragma once

#include <memory>

#include "Platform/CoreML/MLMultiArray.hpp"

namespace quillon {

// The seven arrays of one decoder step.
struct TextDecoderMLMultiArrayInputType {
    std::shared_ptr<platform::MLMultiArray> inputIds;
    std::shared_ptr<platform::MLMultiArray> cacheLength;
    std::shared_ptr<platform::MLMultiArray> keyCache;
    std::shared_ptr<platform::MLMultiArray> valueCache;
    std::shared_ptr<platform::MLMultiArray> kvCacheUpdateMask;
    std::shared_ptr<platform::MLMultiArray> encoderOutputEmbeds;
    std::shared_ptr<platform::MLMultiArray> decoderKeyPaddingMask;
};

} // namespace quillon
