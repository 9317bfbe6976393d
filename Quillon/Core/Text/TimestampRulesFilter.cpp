#include "Quillon/Core/Text/TimestampRulesFilter.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "BrackenCore/Logging.hpp"
#include "BrackenCore/MLMultiArrayExtensions.hpp"
#include "Platform/Accelerate/Bnns.hpp"
#include "Platform/Foundation/Float16.hpp"
#include "Quillon/Core/Text/LogitsSuppression.hpp"

namespace quillon {

namespace {

// Logits further apart than this could round to an infinite 16-bit log-probability; they take
// the exact way.
constexpr double kLargestSpread = 30000.0;

// The verdict when the logits settle it without the 16-bit log-probabilities: the timestamps'
// log-sum-exp against the largest text logit, both taken from the largest logit. Rounding each
// log-probability to 16 bits moves it by at most 2^-11 of its size, and the total both are taken
// from lies within log(V) above the largest logit; a gap twice as wide as all that rounding
// cannot close (the single-precision sum here is far finer). Nothing when the gap is narrower,
// a logit is NaN or +inf, or no text token is left.
std::optional<bool> settledVerdict(std::span<const platform::Float16> values, std::size_t timestampsBegin)
{
    constexpr float infinity = std::numeric_limits<float>::infinity();
    if (platform::BNNS::containsNaN(values)) return std::nullopt;
    const auto timestampValues = values.subspan(timestampsBegin);
    const float largestText = platform::BNNS::max(values.first(timestampsBegin));
    const float largestTimestamp = platform::BNNS::max(timestampValues);
    if (largestText == infinity || largestTimestamp == infinity) return std::nullopt;
    // Every timestamp forbidden: their probability is 0.
    if (largestTimestamp == -infinity) return false;
    if (largestText == -infinity) return std::nullopt;
    float smallestTimestamp = infinity;
    for (const platform::Float16 timestamp : timestampValues) {
        const float value = timestamp.toFloat();
        if (value != -infinity) smallestTimestamp = std::min(smallestTimestamp, value);
    }
    const double largest = std::max(largestText, largestTimestamp);
    const double timestamps = platform::BNNS::logSumExp(timestampValues) - largest;
    const double text = largestText - largest;
    const double spread = largest - smallestTimestamp;
    if (spread > kLargestSpread || -text > kLargestSpread) return std::nullopt;
    const double shift = std::log(static_cast<double>(values.size())) + 1;
    const double margin = 0x1p-9 * (spread + std::abs(timestamps) + std::abs(text) + 4 * shift) + 1e-5;
    if (std::abs(timestamps - text) <= margin) return std::nullopt;
    return timestamps > text;
}

} // namespace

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
        if (const auto verdict = settledVerdict(values, static_cast<std::size_t>(offset))) return *verdict;
        // Each log-probability is rounded to 16 bits, as the comparison is meant to be made; only
        // the timestamps' are needed one by one.
        const float total = platform::BNNS::logSumExp(values);
        const auto logProb = [total](float value) { return platform::Float16(value - total); };
        const auto timestamps = values.subspan(static_cast<std::size_t>(offset));
        std::vector<float> timestampLogProbs(timestamps.size());
        std::transform(timestamps.begin(), timestamps.end(), timestampLogProbs.begin(),
                       [&](platform::Float16 value) { return logProb(value.toFloat()).toFloat(); });
        const platform::Float16 timestampLogProb(platform::BNNS::logSumExp(timestampLogProbs));
        // Both roundings keep the order, so the text's largest log-probability is that of its
        // largest logit.
        const platform::Float16 textLogProb =
            logProb(platform::BNNS::max(values.first(static_cast<std::size_t>(offset))));
        return timestampLogProb.toFloat() > textLogProb.toFloat();
    } catch (const std::exception& error) {
        bracken::Logging::error("TimestampRulesFilter error: " + std::string(error.what()));
        return false;
    }
}

} // namespace quillon
