/*
 * Builds the engine's errors: each named factory pairs its own case with the caller's message and
 * passes both to the one constructor, and reading the description also logs it.
 */
#include "Quillon/Utilities/WhisperError.hpp"

#include "BrackenCore/Logging.hpp"

namespace quillon {

// The base is initialised before the members, so it copies `message` while it is still whole, and
// only then is the string moved into `message_`. Moving it into the base instead could leave
// `message_`, which equality compares, empty.
WhisperError::WhisperError(Case errorCase, std::string message)
    : std::runtime_error(message), case_(errorCase), message_(std::move(message))
{
}

WhisperError WhisperError::tokenizerUnavailable(std::string message)
{
    // The braced return, here and in the other factories, needs the constructor to stay
    // non-explicit.
    return {Case::tokenizerUnavailable, std::move(message)};
}

WhisperError WhisperError::modelsUnavailable(std::string message)
{
    return {Case::modelsUnavailable, std::move(message)};
}

WhisperError WhisperError::prefillFailed(std::string message)
{
    return {Case::prefillFailed, std::move(message)};
}

WhisperError WhisperError::audioProcessingFailed(std::string message)
{
    return {Case::audioProcessingFailed, std::move(message)};
}

WhisperError WhisperError::decodingLogitsFailed(std::string message)
{
    return {Case::decodingLogitsFailed, std::move(message)};
}

WhisperError WhisperError::segmentingFailed(std::string message)
{
    return {Case::segmentingFailed, std::move(message)};
}

WhisperError WhisperError::loadAudioFailed(std::string message)
{
    return {Case::loadAudioFailed, std::move(message)};
}

WhisperError WhisperError::prepareDecoderInputsFailed(std::string message)
{
    return {Case::prepareDecoderInputsFailed, std::move(message)};
}

WhisperError WhisperError::transcriptionFailed(std::string message)
{
    return {Case::transcriptionFailed, std::move(message)};
}

WhisperError WhisperError::decodingFailed(std::string message)
{
    return {Case::decodingFailed, std::move(message)};
}

WhisperError WhisperError::microphoneUnavailable(std::string message)
{
    return {Case::microphoneUnavailable, std::move(message)};
}

WhisperError WhisperError::initializationError(std::string message)
{
    return {Case::initializationError, std::move(message)};
}

std::string WhisperError::errorDescription() const
{
    // Two calls log two lines; `message()` and `what()` give the same text without logging.
    bracken::Logging::error(message_);
    return message_;
}

} // namespace quillon
