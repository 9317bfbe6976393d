#pragma once

#include <stdexcept>
#include <string>

namespace tarnwell {

// The speech adapter's own errors (the engine's are quillon::WhisperError). The dictation
// pipeline tells a missing model apart by `modelNotLoaded`.
class WhisperError : public std::runtime_error {
public:
    enum class Case { failedToLoadModel, transcriptionFailed, modelNotLoaded };

    static WhisperError failedToLoadModel(std::string path);
    static WhisperError transcriptionFailed(int code);
    static WhisperError modelNotLoaded();

    Case errorCase() const noexcept { return case_; }
    // "Failed to load model: <path>", "Transcription failed: <code>" or "Model not loaded".
    std::string errorDescription() const { return what(); }

private:
    WhisperError(Case errorCase, const std::string& description);

    Case case_;
};

} // namespace tarnwell
