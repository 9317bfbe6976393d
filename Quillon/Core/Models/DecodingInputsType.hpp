/*
 * Abstract access to the prompt, token ids and cache length, plus the reset between decodings; the
 * caches and masks are not exposed here.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"

namespace quillon {

// How the transcription task reaches the decoder's inputs.
class DecodingInputsType {
public:
    virtual ~DecodingInputsType() = default;

    // The accessors return mutable references, so a caller can replace the held object itself.
    virtual std::vector<std::int64_t>& initialPrompt() = 0;
    virtual std::shared_ptr<platform::MLMultiArray>& inputIds() = 0;
    virtual std::shared_ptr<platform::MLMultiArray>& cacheLength() = 0;
    virtual void reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext) = 0;
};

} // namespace quillon
