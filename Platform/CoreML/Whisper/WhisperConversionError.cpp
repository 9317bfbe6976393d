#include "Platform/CoreML/Whisper/WhisperConversionError.hpp"

#include <cerrno>
#include <cstring>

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

WhisperConversionError WhisperConversionError::ofWrite(const std::filesystem::path& file, int error)
{
    const Case errorCase = error == ENOSPC || error == EDQUOT ? Case::notEnoughSpace : Case::writeFailed;
    return {errorCase, file.string() + ": " + (error != 0 ? std::strerror(error) : "write failed")};
}

} // namespace platform
