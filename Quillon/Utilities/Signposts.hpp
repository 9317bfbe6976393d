#pragma once

#include "Platform/Foundation/Signposter.hpp"

namespace quillon::Signposts {

// The engine's signposters under "com.bracken.quillon", created once on first use. Intervals:
// "ExtractAudioFeatures" (feature extractor), "EncodeAudio" (audio encoding), "TranscribeAudio"
// and "Decode" (transcribe task).
const platform::Signposter& featureExtractor();
const platform::Signposter& audioEncoding();
const platform::Signposter& transcribeTask();

} // namespace quillon::Signposts
