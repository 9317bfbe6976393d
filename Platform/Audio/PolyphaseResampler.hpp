#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

// Band-limited sample-rate conversion between integer rates, streaming and stateful: input is
// pushed in pieces of any size and output pulled as it becomes available, the same as one
// conversion of the whole signal. A Kaiser-windowed sinc low-pass (pass band to 90% of the lower
// Nyquist frequency, stop band from that frequency on, about 100 dB down) is applied at the
// exact output instants, from a table of its phases: one per output phase when the reduced
// ratio has at most 1024, else 1024 interpolated linearly. Equal rates copy the samples.
// Output sample k lies at input time k × inputRate / outputRate; after `endInput` the output
// runs to ceil(input frames × outputRate / inputRate) frames, the tail read against silence.
class PolyphaseResampler {
public:
    static constexpr std::uint32_t maxRate = 1'000'000;

    // Throws std::invalid_argument for a rate of 0 or above `maxRate`, or no channels.
    PolyphaseResampler(std::uint32_t inputRate, std::uint32_t outputRate, std::uint32_t channelCount);

    std::uint32_t channelCount() const { return static_cast<std::uint32_t>(pending_.size()); }
    // Coefficients per output sample.
    std::size_t filterLength() const { return taps_; }

    // Appends one frame run: one span per channel, all of one length. Ignored after `endInput`.
    void push(const std::vector<std::span<const float>>& channels);
    // No input follows: the remaining output is read against silence.
    void endInput();
    bool inputEnded() const { return ended_; }
    // Whether the input has ended and every output frame has been pulled.
    bool finished() const;

    // Writes as many frames as are ready, up to the spans' common length, from the front of each
    // channel's span; returns the frames written. Counts the level of its dot products' code
    // (countVectorPath).
    std::size_t pull(const std::vector<std::span<float>>& channels);
    // Input frames still missing before `outputFrames` more frames can be pulled.
    std::uint64_t inputFramesNeeded(std::size_t outputFrames) const;

    // Back to the state after construction.
    void reset();

private:
    void buildTable(std::uint32_t inputRate, std::uint32_t outputRate);
    bool ready() const;
    void advance();
    void discardUsedInput();

    std::uint64_t up_ = 1;   // output rate over the common divisor
    std::uint64_t down_ = 1; // input rate over the common divisor
    std::size_t taps_ = 1;
    std::int64_t before_ = 0; // taps before the input sample at or just before the output instant
    std::size_t phases_ = 1;  // rows in the table (interpolated when fewer than up_)
    bool interpolated_ = false;
    std::vector<float> table_;

    std::vector<std::vector<float>> pending_; // per channel, from absolute input index `first_`
    std::int64_t first_ = 0;
    std::int64_t pushed_ = 0;   // input frames received
    std::int64_t position_ = 0; // input index at or just before the next output instant
    std::uint64_t phase_ = 0;   // the next instant lies phase_/up_ of a frame after `position_`
    std::uint64_t produced_ = 0;
    bool ended_ = false;
    std::uint64_t total_ = 0; // frames to produce, once the input has ended
};

} // namespace platform
