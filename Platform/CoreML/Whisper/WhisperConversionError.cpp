/*
 * Words a conversion failure and picks its case: ofWrite combines a file and an errno value into a
 * whole exception, with the case taken from writeCase.
 */
#include "Platform/CoreML/Whisper/WhisperConversionError.hpp"

#include "Platform/Foundation/Paths.hpp"

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

std::string message(WhisperConversionError::Case errorCase, const std::string& detail)
{
    using Case = WhisperConversionError::Case;
    const char* text = "";
    // No default, so compilers can warn when a new case has no text here.
    switch (errorCase) {
    case Case::malformedCheckpoint:
        text = "The Whisper checkpoint is malformed";
        break;
    case Case::notEnoughSpace:
        text = "Not enough disk space for the speech model";
        break;
    case Case::noRoomForFiles:
        text = "No room for more files on the disk for the speech model";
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
    // strerror(0) would describe a success, so an unknown error gets plain words instead.
    return {writeCase(file, std::error_code(error, std::generic_category())),
            file.string() + ": " + (error != 0 ? std::strerror(error) : "write failed")};
}

WhisperConversionError::Case WhisperConversionError::writeCase(const std::filesystem::path& file, std::error_code error)
{
    // Asked first, because running out of inodes is also reported as ENOSPC, which the next test
    // would take for a full disk.
    if (Paths::isOutOfFiles(file, error)) {
        return Case::noRoomForFiles;
    }
    // std::errc has no name for a spent quota, hence the cast from EDQUOT.
    if (error == std::errc::no_space_on_device || error == std::errc(EDQUOT)) {
        return Case::notEnoughSpace;
    }
    return Case::writeFailed;
}

} // namespace platform
