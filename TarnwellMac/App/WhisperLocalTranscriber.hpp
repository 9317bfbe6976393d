/*
 * Wraps a shared speech engine in the LocalTranscriber interface, holding no state of its own. The
 * loaded check answers directly, while transcription and file verification hand back the engine's
 * tasks for the caller to await.
 */
#pragma once

#include "TarnwellInference/WhisperEngine.hpp"
#include "TarnwellMac/App/LocalTranscriber.hpp"

#include <memory>

namespace tarnwell {

// The on-device speech adapter as a dictation's local transcriber.
class WhisperLocalTranscriber final : public LocalTranscriber {
public:
    explicit WhisperLocalTranscriber(std::shared_ptr<WhisperEngine> engine) : engine_(std::move(engine)) {}

    bool isLoaded() const override { return engine_->isLoaded(); }
    platform::Task<TranscriptionResult> transcribe(std::vector<float> samples) override
    {
        return engine_->transcribe(std::move(samples));
    }
    platform::Task<bool> verifyModelFiles() override { return engine_->verifyModelFiles(); }

private:
    std::shared_ptr<WhisperEngine> engine_;
};

} // namespace tarnwell
