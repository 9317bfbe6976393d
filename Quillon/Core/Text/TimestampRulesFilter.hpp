#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Quillon/Core/Text/LogitsFiltering.hpp"
#include "Quillon/Core/Text/SpecialTokens.hpp"

namespace quillon {

// Keeps timestamps well formed: they come in pairs around text, never decrease, the first one
// sampled is no later than the initial bound, and one is forced when the timestamps together
// are more likely than any single other token.
class TimestampRulesFilter final : public LogitsFiltering {
public:
    TimestampRulesFilter(SpecialTokens specialTokens, std::int64_t sampleBegin,
                         std::optional<std::int64_t> maxInitialTimestampIndex, bool isModelMultilingual);

    std::shared_ptr<platform::MLMultiArray> filterLogits(std::shared_ptr<platform::MLMultiArray> logits,
                                                         const std::vector<std::int64_t>& tokens) override;

    // Where sampling begins in `tokens`: `sampleBegin` for an English-only model; for a
    // multilingual one, after the task token among the first three tokens, and nothing when
    // there is none there (a prompt of previous text comes first).
    std::optional<std::int64_t> effectiveSampleBegin(const std::vector<std::int64_t>& tokens) const;

    // Whether the total probability of the timestamp tokens (from `timeTokenBegin` on) exceeds
    // that of the most probable other token, in 16-bit precision. False on any failure, logged.
    static bool sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(const platform::MLMultiArray& logits,
                                                                   std::int64_t timeTokenBegin);

    const SpecialTokens specialTokens;
    const std::int64_t sampleBegin;
    // The latest timestamp (its index after timeTokenBegin) allowed at the first sampled
    // position; none leaves every timestamp allowed there.
    const std::optional<std::int64_t> maxInitialTimestampIndex;
    const bool isModelMultilingual;

private:
    void applyPairRules(platform::MLMultiArray& logits, const std::vector<std::int64_t>& sampled) const;
    void applyInitialTimestampBound(platform::MLMultiArray& logits) const;
};

} // namespace quillon
