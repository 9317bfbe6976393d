#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace platform {

// Why a Whisper checkpoint could not be turned into a variant folder. The message names the
// file concerned.
class WhisperConversionError : public std::runtime_error {
public:
    enum class Case {
        malformedCheckpoint, // a checkpoint file is missing, unreadable or inconsistent
        notEnoughSpace,      // the disk cannot hold the variant folder
        writeFailed,         // writing the variant folder failed for another reason
    };

    WhisperConversionError(Case errorCase, const std::string& detail);
    // A write of `file` that failed with `error` (0: not known): notEnoughSpace for a full disk or a
    // spent quota (ENOSPC, EDQUOT), else writeFailed; the detail names the file and the error.
    static WhisperConversionError ofWrite(const std::filesystem::path& file, int error);

    Case errorCase() const noexcept { return case_; }

private:
    Case case_;
};

} // namespace platform
