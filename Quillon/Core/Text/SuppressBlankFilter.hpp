#pragma once

#include <cstdint>
#include <vector>

#include "Quillon/Core/Text/LogitsFiltering.hpp"
#include "Quillon/Core/Text/LogitsSuppression.hpp"
#include "Quillon/Core/Text/SpecialTokens.hpp"

namespace quillon {

// Keeps the first sampled token from being a blank or the end of the text.
class SuppressBlankFilter final : public LogitsFiltering {
public:
    SuppressBlankFilter(SpecialTokens specialTokens, std::int64_t sampleBegin);

    // Acts only when the sequence holds exactly `sampleBegin` tokens.
    std::shared_ptr<platform::MLMultiArray> filterLogits(std::shared_ptr<platform::MLMultiArray> logits,
                                                         const std::vector<std::int64_t>& tokens) override;

    const SpecialTokens specialTokens;
    const std::int64_t sampleBegin;
    // `whitespaceToken`, then `endToken`.
    const LogitsSuppression::IndexList suppressTokenIndexes;
};

} // namespace quillon
