#pragma once

#include "Quillon/Core/Models/DecodingInputsType.hpp"

namespace quillon {

// The decoder's input arrays, caches and masks for one transcription run; the decoder writes
// them in place. One decoding uses it at a time.
class DecodingInputs : public DecodingInputsType {
public:
    using Array = std::shared_ptr<platform::MLMultiArray>;

    DecodingInputs(std::vector<std::int64_t> initialPrompt, Array inputIds, Array cacheLength, Array keyCache,
                   Array valueCache, Array alignmentWeights, Array kvCacheUpdateMask, Array decoderKeyPaddingMask,
                   Array prefillKeyCache, Array prefillValueCache);

    std::vector<std::int64_t>& initialPrompt() override { return initialPrompt_; }
    Array& inputIds() override { return inputIds_; }
    Array& cacheLength() override { return cacheLength_; }
    Array& keyCache() { return keyCache_; }
    Array& valueCache() { return valueCache_; }
    Array& alignmentWeights() { return alignmentWeights_; }
    Array& kvCacheUpdateMask() { return kvCacheUpdateMask_; }
    Array& decoderKeyPaddingMask() { return decoderKeyPaddingMask_; }
    Array& prefillKeyCache() { return prefillKeyCache_; }
    Array& prefillValueCache() { return prefillValueCache_; }

    // The decoding positions these arrays hold: the shortest of the two masks and the two caches.
    std::int64_t positionCount() const;

    // Back to the state right after the prompt prefill: the next step writes position
    // `prefilledCacheSize` and attends to 0 ... prefilledCacheSize. The caches are left as they
    // are. Throws std::out_of_range, writing nothing, when `maxTokenContext` is negative or
    // longer than a mask.
    void reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext) override;

private:
    std::vector<std::int64_t> initialPrompt_;
    Array inputIds_;
    Array cacheLength_;
    Array keyCache_;
    Array valueCache_;
    Array alignmentWeights_;
    Array kvCacheUpdateMask_;
    Array decoderKeyPaddingMask_;
    Array prefillKeyCache_;
    Array prefillValueCache_;
};

} // namespace quillon
