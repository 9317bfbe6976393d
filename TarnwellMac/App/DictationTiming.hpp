#pragma once

#include "Platform/Audio/SpeechSampleRate.hpp"

#include <cstddef>

// How long a dictation's processing waits, from the length of its recording.
namespace tarnwell::DictationTiming {

// The recording's length in seconds.
inline double audioSeconds(std::size_t sampleCount)
{
    return static_cast<double>(sampleCount) / platform::speechSampleRate;
}

// The cloud side's allowance: 0.8 s per second of audio, at least 8 s.
inline double cloudTimeoutSeconds(double audioSeconds)
{
    return audioSeconds * 0.8 > 8.0 ? audioSeconds * 0.8 : 8.0;
}

} // namespace tarnwell::DictationTiming
