/*
 * Converts sample rates by taking, for each output frame, the dot product of one row of filter
 * coefficients and a window of the input held in pending_. The constructor reduces the ratio and
 * builds the rows; push appends input, pull computes frames while the window is filled, and
 * advance steps the read position in whole numbers. Input positions are absolute, with first_
 * giving the position of the oldest sample held, so used input can be dropped without disturbing
 * them. Nothing here locks, so calls on one instance must not overlap.
 */
#include "Platform/Audio/PolyphaseResampler.hpp"

#include "Platform/Foundation/VectorPathCount.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>

namespace platform {
namespace {

constexpr double stopBandAttenuationDb = 100;
// A value nearer 1 narrows the transition band and lengthens the filter.
constexpr double passBandFraction = 0.9;
// Bounds the table's size. 48000 to 44100 reduces to 147 phases and stays exact; 48000 to 44101
// would need 44101 and is interpolated.
constexpr std::uint64_t maxExactPhases = 1024;
// Used input is dropped once this much has gathered and it is at least half of what is held.
constexpr std::int64_t discardThreshold = 16384;

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x)
{
    double sum = 1;
    double term = 1;
    // Each term is the previous one times (x / 2k)², so terms may grow at first but shrink once k
    // passes x / 2. For x = 0 the first term is 0 and the sum stays 1.
    for (int k = 1; term > sum * 1e-14; ++k) {
        const double factor = x / (2.0 * k);
        term *= factor * factor;
        sum += term;
    }
    return sum;
}

double sinc(double x)
{
    // The limit at 0, where the formula would divide 0 by 0.
    if (x == 0) return 1;
    return std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

using Lanes = float __attribute__((vector_size(32)));

// Two vector accumulators, so the sum is not one serial chain of additions.
inline __attribute__((always_inline)) float dotLoop(const float* a, const float* b, std::size_t n)
{
    Lanes sum0 = {};
    Lanes sum1 = {};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // Copied with memcpy because the input window can start at any float, not just at a
        // 32-byte boundary.
        Lanes a0, b0, a1, b1;
        std::memcpy(&a0, a + i, sizeof a0);
        std::memcpy(&b0, b + i, sizeof b0);
        std::memcpy(&a1, a + i + 8, sizeof a1);
        std::memcpy(&b1, b + i + 8, sizeof b1);
        sum0 += a0 * b0;
        sum1 += a1 * b1;
    }
    const Lanes lanes = sum0 + sum1;
    float sum = 0;
    for (int lane = 0; lane < 8; ++lane) sum += lanes[lane];
    // The remainder one by one: for n = 20 the vector loop takes 16 and this takes 4.
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

// The same loop for wider vectors, chosen once at run time.
__attribute__((target("avx2,fma"))) float dotAvx2(const float* a, const float* b, std::size_t n)
{
    // dotLoop is forced inline, so its body is compiled here with AVX2 and FMA. It may run only on
    // a processor that has both, which is why dotForLevel chooses it.
    return dotLoop(a, b, n);
}
float dotBaseline(const float* a, const float* b, std::size_t n)
{
    return dotLoop(a, b, n);
}

using Dot = float (*)(const float*, const float*, std::size_t);

// The dot product for the level in use, chosen once for a pull's samples, its level counted.
Dot dotForLevel()
{
    if (vectorLevelReaches(VectorLevel::avx2)) {
        countVectorPath(VectorLevel::avx2);
        return dotAvx2;
    }
    countVectorPath(VectorLevel::portable);
    return dotBaseline;
}

void checkRate(std::uint32_t rate, const char* which)
{
    if (rate == 0 || rate > PolyphaseResampler::maxRate) {
        throw std::invalid_argument(std::string(which) + " rate " + std::to_string(rate) + " is outside 1 ... " +
                                    std::to_string(PolyphaseResampler::maxRate));
    }
}

} // namespace

PolyphaseResampler::PolyphaseResampler(std::uint32_t inputRate, std::uint32_t outputRate, std::uint32_t channelCount)
{
    checkRate(inputRate, "input");
    checkRate(outputRate, "output");
    if (channelCount == 0) throw std::invalid_argument("a resampler needs at least one channel");
    // For 48000 to 44100 the divisor is 300, giving up_ 147 and down_ 160.
    const std::uint32_t divisor = std::gcd(inputRate, outputRate);
    up_ = outputRate / divisor;
    down_ = inputRate / divisor;
    pending_.resize(channelCount);
    // Comes before reset, which needs before_ to lay down the leading silence.
    buildTable(inputRate, outputRate);
    reset();
}

void PolyphaseResampler::buildTable(std::uint32_t inputRate, std::uint32_t outputRate)
{
    // Equal rates keep the one-tap defaults, so the dot product is the sample times 1.
    if (up_ == down_) {
        table_ = {1.0f};
        return;
    }
    const double lowerNyquist = std::min(inputRate, outputRate) / 2.0;
    // Cycles per input sample: the middle of the transition band, and its width in radians.
    const double cutoff = (1 + passBandFraction) / 2 * lowerNyquist / inputRate;
    const double transition = 2 * std::numbers::pi * (1 - passBandFraction) * lowerNyquist / inputRate;
    // Kaiser's length estimate. For 48000 to 44100 the transition is about 0.2886 radians, which
    // gives 141, then half = 71, 142 taps and before_ = 70. A lower output rate narrows the band
    // and lengthens the filter.
    const auto length = static_cast<std::int64_t>(std::ceil((stopBandAttenuationDb - 7.95) / (2.285 * transition))) + 1;
    const std::int64_t half = (length + 1) / 2;
    taps_ = static_cast<std::size_t>(2 * half);
    before_ = half - 1;
    interpolated_ = up_ > maxExactPhases;
    phases_ = interpolated_ ? maxExactPhases : up_;
    // Interpolation between the last phase and the next whole sample needs one row more, at offset
    // 1.
    const std::size_t rows = phases_ + (interpolated_ ? 1 : 0);
    const double beta = 0.1102 * (stopBandAttenuationDb - 8.7);
    const double window0 = besselI0(beta);
    table_.assign(rows * taps_, 0.0f);
    for (std::size_t p = 0; p < rows; ++p) {
        const double offset = static_cast<double>(p) / static_cast<double>(phases_);
        std::vector<double> row(taps_);
        for (std::size_t j = 0; j < taps_; ++j) {
            // Distance in input samples from tap j to the output instant; tap before_ is the
            // sample at position_, where t equals the offset.
            const double t = offset + static_cast<double>(before_) - static_cast<double>(j);
            const double x = t / static_cast<double>(half);
            const double window = std::abs(x) <= 1 ? besselI0(beta * std::sqrt(1 - x * x)) / window0 : 0;
            row[j] = 2 * cutoff * sinc(2 * cutoff * t) * window;
        }
        // Each phase passes a constant level unchanged.
        const double gain = std::accumulate(row.begin(), row.end(), 0.0);
        // Divided by the row's own sum: truncated rows differ slightly in sum, and a constant
        // input would otherwise ripple from phase to phase.
        for (std::size_t j = 0; j < taps_; ++j) table_[p * taps_ + j] = static_cast<float>(row[j] / gain);
    }
}

void PolyphaseResampler::push(const std::vector<std::span<const float>>& channels)
{
    if (ended_) return;
    if (channels.size() != pending_.size()) {
        throw std::invalid_argument("expected " + std::to_string(pending_.size()) + " channels, got " +
                                    std::to_string(channels.size()));
    }
    const std::size_t frames = channels.front().size();
    for (std::size_t c = 0; c < channels.size(); ++c) {
        if (channels[c].size() != frames) throw std::invalid_argument("channels of unequal length");
        pending_[c].insert(pending_[c].end(), channels[c].begin(), channels[c].end());
    }
    pushed_ += static_cast<std::int64_t>(frames);
}

void PolyphaseResampler::endInput()
{
    if (ended_) return;
    ended_ = true;
    const auto frames = static_cast<unsigned __int128>(pushed_);
    // Rounded up, in 128 bits so the product cannot overflow: 1000 frames from 48000 to 44100 give
    // 918.75, so 919.
    total_ = static_cast<std::uint64_t>((frames * up_ + down_ - 1) / down_);
    // The last output instant lies before the end of the input, so taps_ zeros cover what its
    // window reads beyond it.
    for (auto& channel : pending_) channel.resize(channel.size() + taps_, 0.0f);
}

bool PolyphaseResampler::finished() const
{
    return ended_ && produced_ >= total_;
}

bool PolyphaseResampler::ready() const
{
    if (ended_) return produced_ < total_;
    const auto after = static_cast<std::int64_t>(taps_) - 1 - before_;
    // The window's last tap must already have arrived. With 142 taps and before_ 70, the first
    // output waits for 72 input frames.
    return position_ + after < pushed_;
}

void PolyphaseResampler::advance()
{
    // Whole-number steps, so no rounding error builds up over a long stream. With up_ 147 and
    // down_ 160 the first step moves one sample and leaves phase 13.
    phase_ += down_;
    position_ += static_cast<std::int64_t>(phase_ / up_);
    phase_ %= up_;
    ++produced_;
}

std::size_t PolyphaseResampler::pull(const std::vector<std::span<float>>& channels)
{
    if (channels.size() != pending_.size()) {
        throw std::invalid_argument("expected " + std::to_string(pending_.size()) + " channels, got " +
                                    std::to_string(channels.size()));
    }
    std::size_t capacity = channels.front().size();
    for (const auto& channel : channels) capacity = std::min(capacity, channel.size());
    const Dot dot = dotForLevel();
    std::size_t written = 0;
    for (; written < capacity && ready(); ++written) {
        const float* row = table_.data() + phase_ * taps_;
        const float* nextRow = row;
        float weight = 0;
        if (interpolated_) {
            // With up_ 2048, phase 5 lies at 2.5: rows 2 and 3, each weighted by half.
            const double at = static_cast<double>(phase_) * static_cast<double>(phases_) / static_cast<double>(up_);
            const auto index = static_cast<std::size_t>(at);
            row = table_.data() + index * taps_;
            nextRow = row + taps_;
            weight = static_cast<float>(at - static_cast<double>(index));
        }
        // Turns the absolute position of the window's first tap into an index into pending_.
        const auto start = static_cast<std::size_t>(position_ - before_ - first_);
        for (std::size_t c = 0; c < channels.size(); ++c) {
            const float* input = pending_[c].data() + start;
            float value = dot(input, row, taps_);
            if (interpolated_) value += weight * (dot(input, nextRow, taps_) - value);
            channels[c][written] = value;
        }
        advance();
    }
    discardUsedInput();
    return written;
}

void PolyphaseResampler::discardUsedInput()
{
    const std::int64_t used = position_ - before_ - first_;
    // Erasing moves what remains, so waiting until half is used keeps the samples moved no more
    // than those dropped. With 40000 held, 16384 used ones stay and 20000 go.
    if (used < discardThreshold || used * 2 < static_cast<std::int64_t>(pending_.front().size())) return;
    for (auto& channel : pending_) channel.erase(channel.begin(), channel.begin() + used);
    first_ += used;
}

std::uint64_t PolyphaseResampler::inputFramesNeeded(std::size_t outputFrames) const
{
    if (ended_ || outputFrames == 0) return 0;
    const auto last = static_cast<unsigned __int128>(produced_ + outputFrames - 1);
    // The input position of the last frame asked for. From a fresh 48000 to 44100 state, 441
    // frames end at position 478, so 478 + 71 + 1 = 550 input frames are needed.
    const auto position = static_cast<std::int64_t>(last * down_ / up_);
    const auto after = static_cast<std::int64_t>(taps_) - 1 - before_;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(position + after + 1 - pushed_, 0));
}

void PolyphaseResampler::reset()
{
    // Silence before the first sample, so that output 0 lies exactly on input 0 instead of being
    // delayed by the filter.
    for (auto& channel : pending_) channel.assign(static_cast<std::size_t>(before_), 0.0f);
    first_ = -before_;
    pushed_ = 0;
    position_ = 0;
    phase_ = 0;
    produced_ = 0;
    ended_ = false;
    total_ = 0;
}

} // namespace platform
