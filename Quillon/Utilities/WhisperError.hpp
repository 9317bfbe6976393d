#pragma once

#include <stdexcept>
#include <string>

namespace quillon {

// The engine's one error type: a case and a fixed English message. Two errors are equal when
// case and message are.
class WhisperError : public std::runtime_error {
public:
    enum class Case {
        tokenizerUnavailable,
        modelsUnavailable,
        prefillFailed,
        audioProcessingFailed,
        decodingLogitsFailed,
        segmentingFailed,
        loadAudioFailed,
        prepareDecoderInputsFailed,
        transcriptionFailed,
        decodingFailed,
        microphoneUnavailable,
        initializationError,
    };

    WhisperError(Case errorCase, std::string message);

    static WhisperError tokenizerUnavailable(std::string message = "Tokenizer is unavailable");
    static WhisperError modelsUnavailable(std::string message = "Models are unavailable");
    static WhisperError prefillFailed(std::string message);
    static WhisperError audioProcessingFailed(std::string message);
    static WhisperError decodingLogitsFailed(std::string message);
    static WhisperError segmentingFailed(std::string message);
    static WhisperError loadAudioFailed(std::string message);
    static WhisperError prepareDecoderInputsFailed(std::string message);
    static WhisperError transcriptionFailed(std::string message);
    static WhisperError decodingFailed(std::string message);
    static WhisperError microphoneUnavailable(std::string message);
    static WhisperError initializationError(std::string message);

    Case errorCase() const noexcept { return case_; }
    const std::string& message() const noexcept { return message_; }

    // The message, logged at error level through the engine's logger on every read.
    std::string errorDescription() const;

    friend bool operator==(const WhisperError& a, const WhisperError& b)
    {
        return a.case_ == b.case_ && a.message_ == b.message_;
    }

private:
    Case case_;
    std::string message_;
};

} // namespace quillon
