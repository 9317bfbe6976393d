#pragma once

#include "Platform/CoreML/MLModelKindRegistry.hpp"

namespace platform {

// Adds the Whisper kinds ("whisperMelSpectrogram", "whisperAudioEncoder",
// "whisperTextDecoder") to `registry`; call once at start-up, before the first load.
// Returns false when one of them was already known.
bool registerWhisperModelKinds(MLModelKindRegistry& registry = MLModelKindRegistry::shared());

} // namespace platform
