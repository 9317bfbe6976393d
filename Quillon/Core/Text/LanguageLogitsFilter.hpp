#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "Quillon/Core/Text/LogitsFiltering.hpp"
#include "Quillon/Core/Text/LogitsSuppression.hpp"

namespace quillon {

// Leaves only language tokens possible, for language detection.
class LanguageLogitsFilter final : public LogitsFiltering {
public:
    LanguageLogitsFilter(std::set<std::int64_t> allLanguageTokens, std::int64_t logitsDim, std::int64_t sampleBegin);

    // Acts once the sequence holds at least `sampleBegin` tokens.
    std::shared_ptr<platform::MLMultiArray> filterLogits(std::shared_ptr<platform::MLMultiArray> logits,
                                                         const std::vector<std::int64_t>& tokens) override;

    const std::set<std::int64_t> allLanguageTokens;
    const std::int64_t logitsDim;
    const std::int64_t sampleBegin;
    // Every id in [0, logitsDim) that is not a language token, in increasing order.
    const LogitsSuppression::IndexList nonLanguageTokenIndexes;
};

} // namespace quillon
