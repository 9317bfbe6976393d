/*
 * Applies one prebuilt index list to the caller's logits, whatever tokens came before.
 */
#include "Quillon/Core/Text/SuppressTokensFilter.hpp"

#include <stdexcept>

namespace quillon {

// The index list reads the member, which is declared first and so already filled; the parameter
// has been moved from.
SuppressTokensFilter::SuppressTokensFilter(std::vector<std::int64_t> tokens)
    : suppressTokens(std::move(tokens)), suppressTokenIndexes(LogitsSuppression::indexList(suppressTokens))
{
}

std::shared_ptr<platform::MLMultiArray>
SuppressTokensFilter::filterLogits(std::shared_ptr<platform::MLMultiArray> logits, const std::vector<std::int64_t>&)
{
    if (!logits) throw std::invalid_argument("SuppressTokensFilter needs logits");
    LogitsSuppression::suppress(*logits, suppressTokenIndexes);
    return logits;
}

} // namespace quillon
