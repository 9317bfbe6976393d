#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace platform {

// Why a Whisper checkpoint could not be turned into a variant folder. The message names the
// file concerned.
class WhisperConversionError : public std::runtime_error {
public:
    enum class Case {
        malformedCheckpoint, // a checkpoint file is missing, unreadable or inconsistent
        notEnoughSpace,      // the disk cannot hold the variant folder
        noRoomForFiles,      // bytes are free, but no file entry (inode) for another file
        writeFailed,         // writing the variant folder failed for another reason
    };

    WhisperConversionError(Case errorCase, const std::string& detail);
    // A write of `file` that failed with `error` (0: not known): the case writeCase gives; the detail
    // names the file and the error.
    static WhisperConversionError ofWrite(const std::filesystem::path& file, int error);
    // The case of a write at `file` refused with `error`: noRoomForFiles where the file system is
    // out of file entries (Paths::isOutOfFiles), else notEnoughSpace for a full disk or a spent
    // quota (ENOSPC, EDQUOT), else writeFailed.
    static Case writeCase(const std::filesystem::path& file, std::error_code error);

    Case errorCase() const noexcept { return case_; }

private:
    Case case_;
};

} // namespace platform
