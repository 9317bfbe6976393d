#pragma once

#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Models/TranscriptionResult.hpp"

#include <vector>

namespace tarnwell {

// The on-device transcription a dictation uses: the speech engine once its model has loaded.
class LocalTranscriber {
public:
    virtual ~LocalTranscriber() = default;

    // True while a speech model is loaded; safe from the main thread.
    virtual bool isLoaded() const = 0;
    // The result of a whole 16 kHz mono recording. Throws WhisperError::modelNotLoaded without a
    // model, or the engine's own error.
    virtual platform::Task<TranscriptionResult> transcribe(std::vector<float> samples) = 0;
};

} // namespace tarnwell
