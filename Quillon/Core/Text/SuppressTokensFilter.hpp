#pragma once

#include <cstdint>
#include <vector>

#include "Quillon/Core/Text/LogitsFiltering.hpp"
#include "Quillon/Core/Text/LogitsSuppression.hpp"

namespace quillon {

// Forbids a fixed list of tokens at every step.
class SuppressTokensFilter final : public LogitsFiltering {
public:
    explicit SuppressTokensFilter(std::vector<std::int64_t> suppressTokens);

    std::shared_ptr<platform::MLMultiArray> filterLogits(std::shared_ptr<platform::MLMultiArray> logits,
                                                         const std::vector<std::int64_t>& tokens) override;

    const std::vector<std::int64_t> suppressTokens;
    // Negative ids have no entry.
    const LogitsSuppression::IndexList suppressTokenIndexes;
};

} // namespace quillon
