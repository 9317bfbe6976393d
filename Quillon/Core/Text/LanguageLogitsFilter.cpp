/*
 * Rules out non-language tokens by writing negative infinity over the id ranges between the
 * language ids. The ranges are worked out once at construction, and filterLogits only writes them.
 */
#include "Quillon/Core/Text/LanguageLogitsFilter.hpp"

#include <stdexcept>

#include "Quillon/Core/Text/LogitsSuppression.hpp"

namespace quillon {

namespace {

// Relies on the set's increasing order. Tokens {2, 3, 6} with a dimension of 8 give [0, 2), [4, 6)
// and [7, 8); an empty set gives the single run [0, 8).
LanguageLogitsFilter::Runs nonLanguageRunsOf(const std::set<std::int64_t>& languageTokens, std::int64_t logitsDim)
{
    LanguageLogitsFilter::Runs runs;
    std::int64_t begin = 0;
    for (const std::int64_t token : languageTokens) {
        // Only a negative id can fall below begin, since the set holds no duplicates.
        if (token < begin) continue;
        if (token >= logitsDim) break;
        if (token > begin) runs.push_back({begin, token});
        begin = token + 1;
    }
    if (begin < logitsDim) runs.push_back({begin, logitsDim});
    return runs;
}

} // namespace

// nonLanguageRuns is built from allLanguageTokens and logitsDim, so both must stay declared ahead
// of it.
LanguageLogitsFilter::LanguageLogitsFilter(std::set<std::int64_t> languageTokens, std::int64_t dimension,
                                           std::int64_t begin)
    : allLanguageTokens(std::move(languageTokens)),
      logitsDim(dimension),
      sampleBegin(begin),
      nonLanguageRuns(nonLanguageRunsOf(allLanguageTokens, logitsDim))
{
}

std::shared_ptr<platform::MLMultiArray>
LanguageLogitsFilter::filterLogits(std::shared_ptr<platform::MLMultiArray> logits,
                                   const std::vector<std::int64_t>& tokens)
{
    if (!logits) throw std::invalid_argument("LanguageLogitsFilter needs logits");
    if (static_cast<std::int64_t>(tokens.size()) >= sampleBegin) {
        for (const auto& [begin, end] : nonLanguageRuns) LogitsSuppression::suppressRange(*logits, begin, end);
    }
    return logits;
}

} // namespace quillon
