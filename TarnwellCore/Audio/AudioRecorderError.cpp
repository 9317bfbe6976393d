/*
 * Builds the recorder's set-up errors: each factory pairs one kind with its own message text, and
 * the private constructor keeps callers from mixing the two.
 */
#include "TarnwellCore/Audio/AudioRecorderError.hpp"

namespace tarnwell {

AudioRecorderError::AudioRecorderError(Kind kind, const std::string& message, std::string reason)
    : std::runtime_error(message), kind_(kind), reason_(std::move(reason))
{
}

AudioRecorderError AudioRecorderError::tapInstallFailed(const std::string& reason)
{
    // The reason goes in twice: joined to the text that what() returns, and bare for reason(), so
    // a caller need not parse the message to get it.
    return AudioRecorderError(Kind::tapInstallFailed, "installTap failed (E-1535): " + reason, reason);
}

AudioRecorderError AudioRecorderError::formatCreationFailed()
{
    // Passes no reason, so the constructor's default leaves reason() empty.
    return AudioRecorderError(Kind::formatCreationFailed, "Не удалось создать аудио формат");
}

AudioRecorderError AudioRecorderError::converterCreationFailed()
{
    return AudioRecorderError(Kind::converterCreationFailed, "Не удалось создать аудио конвертер");
}

AudioRecorderError AudioRecorderError::invalidInputFormat()
{
    return AudioRecorderError(Kind::invalidInputFormat,
                              "Input device вернул некорректный формат (sampleRate=0 или channels=0) — обычно в "
                              "момент переключения устройства");
}

AudioRecorderError AudioRecorderError::audioContended()
{
    return AudioRecorderError(Kind::audioContended, "Микрофон занят другой программой (Zoom, звонок или Siri)");
}

} // namespace tarnwell
