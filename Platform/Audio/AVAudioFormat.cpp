/*
 * Builds formats that pass one set of checks and derives byte sizes and text from them. `standard`
 * goes through `make`, so both factories refuse the same input, and `bytesPerFrame` builds on
 * `bytesPerSample`.
 */
#include "Platform/Audio/AVAudioFormat.hpp"

#include <cmath>
#include <sstream>

namespace platform {

std::optional<AVAudioFormat> AVAudioFormat::make(AVAudioCommonFormat commonFormat, double sampleRate,
                                                 std::uint32_t channelCount, bool interleaved)
{
    // The finite test also catches NaN, which `sampleRate <= 0` would let through because
    // comparisons with NaN are false.
    if (channelCount == 0 || !std::isfinite(sampleRate) || sampleRate <= 0) {
        return std::nullopt;
    }
    return AVAudioFormat(commonFormat, sampleRate, channelCount, interleaved);
}

std::optional<AVAudioFormat> AVAudioFormat::standard(double sampleRate, std::uint32_t channelCount)
{
    return make(AVAudioCommonFormat::pcmFormatFloat32, sampleRate, channelCount, false);
}

std::uint32_t AVAudioFormat::bytesPerSample() const
{
    switch (commonFormat_) {
    case AVAudioCommonFormat::pcmFormatInt16:
        return 2;
    case AVAudioCommonFormat::pcmFormatFloat32:
    case AVAudioCommonFormat::pcmFormatInt32:
        return 4;
    case AVAudioCommonFormat::pcmFormatFloat64:
        return 8;
    case AVAudioCommonFormat::otherFormat:
        break;
    }
    // Reached for `otherFormat`; `bytesPerFrame` is then 0 too, so neither may serve as a divisor
    // unchecked.
    return 0;
}

std::uint32_t AVAudioFormat::bytesPerFrame() const
{
    // Int16 stereo gives 2 * 2 = 4 interleaved, 2 deinterleaved.
    return bytesPerSample() * (interleaved_ ? channelCount_ : 1);
}

std::string AVAudioFormat::description() const
{
    // Indexed by the enumerator's value, so the order must match `AVAudioCommonFormat`: Int16 is 3
    // and picks the fourth name.
    static constexpr const char* names[] = {"Other", "Float32", "Float64", "Int16", "Int32"};
    std::ostringstream text;
    text << channelCount_ << " ch, " << sampleRate_ << " Hz, " << names[static_cast<int>(commonFormat_)] << ", "
         << (interleaved_ ? "interleaved" : "deinterleaved");
    return text.str();
}

} // namespace platform
