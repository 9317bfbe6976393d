/*
 * Picks the text out of a mixed token sequence by id alone.
 */
#include "Quillon/Core/Text/SpecialTokens.hpp"

#include <algorithm>
#include <iterator>

namespace quillon {

std::vector<std::int64_t> SpecialTokens::textTokens(const std::vector<std::int64_t>& tokens) const
{
    std::vector<std::int64_t> kept;
    // With the default threshold, {50364, 400, 50257} gives {400}; the threshold id itself is
    // dropped.
    std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(kept),
                 [this](std::int64_t token) { return token < specialTokenBegin; });
    return kept;
}

} // namespace quillon
