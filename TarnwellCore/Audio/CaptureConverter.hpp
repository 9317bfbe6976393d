#pragma once

#include "Platform/Audio/AVAudioConverter.hpp"
#include "Platform/Audio/AVAudioFormat.hpp"
#include "Platform/Audio/AVAudioPCMBuffer.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwell {

// Turns the tap buffers of one input format into mono samples of the target format, one buffer at a time, each
// input frame consumed exactly once. The output of a buffer is sized from the running totals
// (input frames × output rate / input rate, truncated, less the samples already given), so the fraction that
// truncation drops is carried to the next buffer instead of piling up inside the resampler.
// 16-bit input is widened to float (sample / 32768) first. Used by one thread at a time.
class CaptureConverter {
    struct Token {};

public:
    // None when there is no converter from the input format to `targetFormat` (mono float).
    static std::unique_ptr<CaptureConverter> make(const platform::AVAudioFormat& inputFormat,
                                                  const platform::AVAudioFormat& targetFormat);

    CaptureConverter(Token, const platform::AVAudioFormat& inputFormat,
                     std::unique_ptr<platform::AVAudioConverter> converter);

    const platform::AVAudioFormat& inputFormat() const { return inputFormat_; }

    // The samples `buffer` adds to the recording (possibly none while the resampler fills),
    // or none when the buffer is not in the input format or the conversion fails; the buffer
    // is then dropped.
    std::optional<std::vector<float>> convert(const platform::AVAudioPCMBuffer& buffer);

private:
    std::shared_ptr<const platform::AVAudioPCMBuffer> asFloat(const platform::AVAudioPCMBuffer& buffer);
    std::uint32_t outputCapacity(std::uint32_t frames) const;

    platform::AVAudioFormat inputFormat_;
    std::unique_ptr<platform::AVAudioConverter> converter_;
    std::uint64_t framesIn_ = 0;
    std::uint64_t framesOut_ = 0;
    // Float copy of 16-bit input, grown to the largest buffer seen.
    std::shared_ptr<platform::AVAudioPCMBuffer> widened_;
};

} // namespace tarnwell
