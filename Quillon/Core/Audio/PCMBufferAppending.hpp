#pragma once

#include <cstdint>

#include "Platform/Audio/AVAudioPCMBuffer.hpp"

namespace quillon {

// Appends `frameCount` frames of `source` from `startingFrame` after the destination's frames,
// every channel. False, with a log line and the destination unchanged, when the formats differ,
// the source lacks those frames or either holds no floats; frames beyond the destination's
// capacity are left out (logged) and the rest appended.
bool appendContents(platform::AVAudioPCMBuffer& destination, const platform::AVAudioPCMBuffer& source,
                    std::int64_t startingFrame, std::uint32_t frameCount);

} // namespace quillon
