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

// The on-device step's bound on the default road: one second per second of audio, at least 30 s.
// A slower engine is taken for hung.
inline double localTimeoutSeconds(double audioSeconds)
{
    return audioSeconds > 30.0 ? audioSeconds : 30.0;
}

} // namespace tarnwell::DictationTiming
