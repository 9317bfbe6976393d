#include "Quillon/Core/Text/TimestampRulesFilter.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>

#include "BrackenCore/Logging.hpp"
#include "BrackenCore/MLMultiArrayExtensions.hpp"
#include "Platform/Accelerate/Bnns.hpp"
#include "Platform/Foundation/Float16.hpp"
#include "Quillon/Core/Text/LogitsSuppression.hpp"

namespace quillon {

TimestampRulesFilter::TimestampRulesFilter(SpecialTokens tokens, std::int64_t begin,
                                           std::optional<std::int64_t> maxInitialIndex, bool multilingual)
    : specialTokens(tokens),
      sampleBegin(begin),
      maxInitialTimestampIndex(maxInitialIndex),
      isModelMultilingual(multilingual)
{
}

std::optional<std::int64_t> TimestampRulesFilter::effectiveSampleBegin(const std::vector<std::int64_t>& tokens) const
{
    if (!isModelMultilingual) return sampleBegin;
    const std::size_t head = std::min<std::size_t>(tokens.size(), 3);
    for (std::size_t k = 0; k < head; ++k) {
        if (tokens[k] == specialTokens.transcribeToken || tokens[k] == specialTokens.translateToken) {
            return std::max(static_cast<std::int64_t>(k) + 1, sampleBegin);
        }
    }
    return std::nullopt;
}

std::shared_ptr<platform::MLMultiArray>
TimestampRulesFilter::filterLogits(std::shared_ptr<platform::MLMultiArray> logits,
                                   const std::vector<std::int64_t>& tokens)
{
    if (!logits) throw std::invalid_argument("TimestampRulesFilter needs logits");
    const auto begin = effectiveSampleBegin(tokens);
    const auto count = static_cast<std::int64_t>(tokens.size());
    if (!begin || count < *begin) return logits;

    LogitsSuppression::suppress(*logits, LogitsSuppression::indexList({specialTokens.noTimestampsToken}));
    if (count > *begin) {
        applyPairRules(*logits, std::vector<std::int64_t>(tokens.begin() + *begin, tokens.end()));
    } else {
        applyInitialTimestampBound(*logits);
    }
    if (sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(*logits, specialTokens.timeTokenBegin)) {
        LogitsSuppression::suppressRange(*logits, 0, specialTokens.timeTokenBegin);
    }
    return logits;
}

void TimestampRulesFilter::applyPairRules(platform::MLMultiArray& logits,
                                          const std::vector<std::int64_t>& sampled) const
{
    const std::int64_t timeBegin = specialTokens.timeTokenBegin;
    const bool lastWasTimestamp = sampled.back() >= timeBegin;
    const bool penultimateWasTimestamp = sampled.size() < 2 || sampled[sampled.size() - 2] >= timeBegin;
    const bool closesSegment = lastWasTimestamp && !penultimateWasTimestamp;

    if (lastWasTimestamp && penultimateWasTimestamp) {
        LogitsSuppression::suppressRange(logits, timeBegin, LogitsSuppression::vocabularySize(logits));
    }
    if (closesSegment) {
        LogitsSuppression::suppressRange(logits, 0, specialTokens.endToken);
    }
    const auto lastTimestamp =
        std::find_if(sampled.rbegin(), sampled.rend(), [timeBegin](std::int64_t token) { return token >= timeBegin; });
    if (lastTimestamp != sampled.rend()) {
        // Right after a segment's closing timestamp the next one may repeat it; otherwise time moves on.
        const std::int64_t limit = closesSegment ? *lastTimestamp : *lastTimestamp + 1;
        LogitsSuppression::suppressRange(logits, timeBegin, limit);
    }
}

void TimestampRulesFilter::applyInitialTimestampBound(platform::MLMultiArray& logits) const
{
    if (!maxInitialTimestampIndex) return;
    const std::int64_t vocabulary = LogitsSuppression::vocabularySize(logits);
    const std::int64_t timeBegin = specialTokens.timeTokenBegin;
    // A negative bound keeps 0.00 allowed; one past the last timestamp forbids nothing.
    const std::int64_t allowed =
        std::clamp<std::int64_t>(*maxInitialTimestampIndex, 0, std::max<std::int64_t>(vocabulary - timeBegin, 0));
    LogitsSuppression::suppressRange(logits, timeBegin + allowed + 1, vocabulary);
}

bool TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(const platform::MLMultiArray& logits,
                                                                              std::int64_t timeTokenBegin)
{
    try {
        const std::int64_t size = LogitsSuppression::vocabularySize(logits);
        const std::int64_t offset =
            std::clamp<std::int64_t>(bracken::linearOffset(logits, {0, 0, timeTokenBegin}), 0, size);
        const auto values = logits.values<platform::Float16>();
        std::vector<platform::Float16> logProbs(values.size());
        platform::BNNS::logSoftmax(values, logProbs);
        const std::span<const platform::Float16> all(logProbs);
        // Both reductions land in 16-bit results, as the comparison is meant to be made.
        const platform::Float16 timestampLogProb(
            platform::BNNS::logSumExp(all.subspan(static_cast<std::size_t>(offset))));
        const platform::Float16 textLogProb(platform::BNNS::max(all.first(static_cast<std::size_t>(offset))));
        return timestampLogProb.toFloat() > textLogProb.toFloat();
    } catch (const std::exception& error) {
        bracken::Logging::error("TimestampRulesFilter error: " + std::string(error.what()));
        return false;
    }
}

} // namespace quillon
