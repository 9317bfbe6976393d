#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "Quillon/Core/Text/LogitsFiltering.hpp"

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
    // [begin, end) of each run of ids in [0, logitsDim) without a language token, in increasing
    // order: a few runs to write, where one index per token took longer than the step itself.
    using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;
    const Runs nonLanguageRuns;
};

} // namespace quillon
