#include "Platform/CoreML/Whisper/WhisperConversionError.hpp"

namespace platform {
namespace {

std::string message(WhisperConversionError::Case errorCase, const std::string& detail)
{
    using Case = WhisperConversionError::Case;
    const char* text = "";
    switch (errorCase) {
    case Case::malformedCheckpoint:
        text = "The Whisper checkpoint is malformed";
        break;
    case Case::notEnoughSpace:
        text = "Not enough disk space for the speech model";
        break;
    case Case::writeFailed:
        text = "The speech model could not be written";
        break;
    }
    return std::string(text) + ": " + detail;
}

} // namespace

WhisperConversionError::WhisperConversionError(Case errorCase, const std::string& detail)
    : std::runtime_error(message(errorCase, detail)), case_(errorCase)
{
}

} // namespace platform
