/*
 * Masks two token ids in the caller's own logits array at one sequence length, using an index list
 * built once at construction.
 */
#include "Quillon/Core/Text/SuppressBlankFilter.hpp"

#include <stdexcept>

namespace quillon {

SuppressBlankFilter::SuppressBlankFilter(SpecialTokens tokens, std::int64_t begin)
    : specialTokens(tokens),
      sampleBegin(begin),
      suppressTokenIndexes(LogitsSuppression::indexList({tokens.whitespaceToken, tokens.endToken}))
{
}

std::shared_ptr<platform::MLMultiArray>
SuppressBlankFilter::filterLogits(std::shared_ptr<platform::MLMultiArray> logits,
                                  const std::vector<std::int64_t>& tokens)
{
    if (!logits) throw std::invalid_argument("SuppressBlankFilter needs logits");
    // With `sampleBegin` 3, a sequence of 3 tokens is masked; 2 or 4 tokens leave the logits
    // unchanged.
    if (static_cast<std::int64_t>(tokens.size()) == sampleBegin) {
        LogitsSuppression::suppress(*logits, suppressTokenIndexes);
    }
    return logits;
}

} // namespace quillon
