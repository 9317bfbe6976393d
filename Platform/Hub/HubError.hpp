#pragma once

#include "Platform/Net/HttpError.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace platform {

// Failures of the model-hub client and of reading a model folder's configuration.
class HubError : public std::runtime_error {
public:
    enum class Case {
        invalidRepoId,
        fileNotFound,
        unreadableFile,
        invalidJson,
        offline,
        repositoryNotFound,
        unauthorized,
        requestFailed,
        invalidPath,
        downloadMismatch,
        fileNotWritable,
        notEnoughSpace,
        noRoomForFiles, // bytes are free but no file entry (inode) is: removing files cures it
        malformedFile,  // a file the hub served whole is not what its kind must be
    };

    // One megabyte as the user is told sizes.
    static constexpr std::uint64_t megabyte = 1'000'000;

    // `bytesToFree`: of notEnoughSpace, the bytes to free before the next try goes through, where
    // known.
    HubError(Case errorCase, const std::string& detail, std::optional<std::uint64_t> bytesToFree = std::nullopt);
    // Of offline and requestFailed: `transferFailure` is why the request to the hub got no answer.
    HubError(Case errorCase, const std::string& detail, HttpError::Code transferFailure);

    // noRoomForFiles for a write at `where` refused with `error` where the file system is out of
    // file entries (Paths::isOutOfFiles); nothing for any other failure.
    static std::optional<HubError> ofFilesRefused(const std::filesystem::path& where, const std::system_error& error);

    Case errorCase() const noexcept { return case_; }
    const std::string& detail() const noexcept { return detail_; }
    std::optional<std::uint64_t> bytesToFree() const noexcept { return bytesToFree_; }
    // Why the hub gave no answer, where a transfer failed without one.
    std::optional<HttpError::Code> transferFailure() const noexcept { return transferFailure_; }
    // bytesToFree in whole megabytes, rounded up, so that freeing as many as named suffices.
    std::optional<std::uint64_t> megabytesToFree() const noexcept;

private:
    Case case_;
    std::string detail_;
    std::optional<std::uint64_t> bytesToFree_;
    std::optional<HttpError::Code> transferFailure_;
};

} // namespace platform
