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
    // The result of a whole 16 kHz mono recording, once the model's files are known whole (see
    // verifyModelFiles). Throws WhisperError::modelNotLoaded without a model or with a damaged one,
    // or the engine's own error.
    virtual platform::Task<TranscriptionResult> transcribe(std::vector<float> samples) = 0;
    // The outcome of reading the loaded model's files against the digests recorded when they were
    // made, off the calling thread. True when they match; false when they do not: the model is
    // then unloaded and reads as damaged, so that a load fetches it again.
    virtual platform::Task<bool> verifyModelFiles() = 0;
};

} // namespace tarnwell
