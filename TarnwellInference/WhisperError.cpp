/*
 * Each factory pairs a case with its finished message, so a catcher can branch on the case and log
 * the text unchanged; the private constructor leaves no other pairing possible.
 */
#include "TarnwellInference/WhisperError.hpp"

namespace tarnwell {

WhisperError::WhisperError(Case errorCase, const std::string& description)
    : std::runtime_error(description), case_(errorCase)
{
}

WhisperError WhisperError::failedToLoadModel(std::string path)
{
    return {Case::failedToLoadModel, "Failed to load model: " + path};
}

WhisperError WhisperError::transcriptionFailed(int code)
{
    return {Case::transcriptionFailed, "Transcription failed: " + std::to_string(code)};
}

WhisperError WhisperError::modelNotLoaded()
{
    return {Case::modelNotLoaded, "Model not loaded"};
}

} // namespace tarnwell
