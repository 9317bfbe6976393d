/*
 * Names two installed speech recordings and decodes them to float samples, reading the file again
 * on each call.
 */
#pragma once

#include <filesystem>
#include <vector>

#include "Quillon/Core/Audio/AudioProcessor.hpp"

namespace quillon::testing {

// Real speech from Debian's pocketsphinx-testdata, 16 kHz mono.
inline constexpr const char* kSpeechClipPath = "/usr/share/pocketsphinx/test/data/cards/002.wav"; // 2.0 s
inline constexpr const char* kSpeechPassagePath =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav"; // 7.1 s

// Asks for both files, so one check covers a test that uses either recording or the two together.
inline bool speechClipsInstalled()
{
    return std::filesystem::exists(kSpeechClipPath) && std::filesystem::exists(kSpeechPassagePath);
}

inline std::vector<float> speechClip()
{
    return AudioProcessor::loadAudioAsFloatArray(kSpeechClipPath, AudioInputConfig::SumChannels{});
}

inline std::vector<float> speechPassage()
{
    return AudioProcessor::loadAudioAsFloatArray(kSpeechPassagePath, AudioInputConfig::SumChannels{});
}

} // namespace quillon::testing
