/*
 * Holds the decoder's arrays for a run and rewinds the cache length and both masks between
 * decodings. The constructor only takes over the handles; positionCount() and reset() dereference
 * the arrays they use, so those must be non-null by then.
 */
#include "Quillon/Core/Models/DecodingInputs.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quillon {

DecodingInputs::DecodingInputs(std::vector<std::int64_t> initialPrompt, Array inputIds, Array cacheLength,
                               Array keyCache, Array valueCache, Array alignmentWeights, Array kvCacheUpdateMask,
                               Array decoderKeyPaddingMask, Array prefillKeyCache, Array prefillValueCache)
    : initialPrompt_(std::move(initialPrompt)),
      inputIds_(std::move(inputIds)),
      cacheLength_(std::move(cacheLength)),
      keyCache_(std::move(keyCache)),
      valueCache_(std::move(valueCache)),
      alignmentWeights_(std::move(alignmentWeights)),
      kvCacheUpdateMask_(std::move(kvCacheUpdateMask)),
      decoderKeyPaddingMask_(std::move(decoderKeyPaddingMask)),
      prefillKeyCache_(std::move(prefillKeyCache)),
      prefillValueCache_(std::move(prefillValueCache))
{
}

std::int64_t DecodingInputs::positionCount() const
{
    // The last dimension of a cache counts its positions: masks of 448 with caches of 448 and 224
    // give 224.
    return std::min({kvCacheUpdateMask_->count(), decoderKeyPaddingMask_->count(), keyCache_->shape().back(),
                     valueCache_->shape().back()});
}

void DecodingInputs::reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext)
{
    // The shorter mask sets the limit because the loop writes both masks at the same index.
    const auto maskLength = std::min(kvCacheUpdateMask_->count(), decoderKeyPaddingMask_->count());
    if (maxTokenContext < 0 || maxTokenContext > maskLength) {
        throw std::out_of_range("maxTokenContext " + std::to_string(maxTokenContext) +
                                " is outside the decoder masks of length " + std::to_string(maskLength));
    }
    cacheLength_->setValue(0, static_cast<double>(prefilledCacheSize));
    for (std::int64_t i = 0; i < maxTokenContext; ++i) {
        // With prefilledCacheSize 3 and maxTokenContext 6, the padding mask becomes 0, 0, 0, 0,
        // -10000, -10000 and the update mask 0, 0, 0, 1, 0, 0.
        if (i <= prefilledCacheSize) {
            decoderKeyPaddingMask_->setValue(i, 0);
            if (i >= 1) {
                // Clears the 1 written in the previous round, so a single 1 is left at the last
                // attended position.
                kvCacheUpdateMask_->setValue(i - 1, 0);
            }
            kvCacheUpdateMask_->setValue(i, 1);
        } else {
            decoderKeyPaddingMask_->setValue(i, -10000);
            kvCacheUpdateMask_->setValue(i, 0);
        }
    }
}

} // namespace quillon
