#include "Quillon/Core/Text/LanguageLogitsFilter.hpp"

#include <stdexcept>

namespace quillon {

namespace {

LogitsSuppression::IndexList nonLanguageIndexes(const std::set<std::int64_t>& languageTokens, std::int64_t logitsDim)
{
    LogitsSuppression::IndexList indexes;
    for (std::int64_t token = 0; token < logitsDim; ++token) {
        if (!languageTokens.contains(token)) indexes.push_back({0, 0, token});
    }
    return indexes;
}

} // namespace

LanguageLogitsFilter::LanguageLogitsFilter(std::set<std::int64_t> languageTokens, std::int64_t dimension,
                                           std::int64_t begin)
    : allLanguageTokens(std::move(languageTokens)),
      logitsDim(dimension),
      sampleBegin(begin),
      nonLanguageTokenIndexes(nonLanguageIndexes(allLanguageTokens, logitsDim))
{
}

std::shared_ptr<platform::MLMultiArray>
LanguageLogitsFilter::filterLogits(std::shared_ptr<platform::MLMultiArray> logits,
                                   const std::vector<std::int64_t>& tokens)
{
    if (!logits) throw std::invalid_argument("LanguageLogitsFilter needs logits");
    if (static_cast<std::int64_t>(tokens.size()) >= sampleBegin) {
        LogitsSuppression::suppress(*logits, nonLanguageTokenIndexes);
    }
    return logits;
}

} // namespace quillon
