#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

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
    };

    // `bytesStillNeeded`: of notEnoughSpace, the bytes the download had yet to write, where known.
    HubError(Case errorCase, const std::string& detail, std::optional<std::uint64_t> bytesStillNeeded = std::nullopt);

    Case errorCase() const noexcept { return case_; }
    const std::string& detail() const noexcept { return detail_; }
    std::optional<std::uint64_t> bytesStillNeeded() const noexcept { return bytesStillNeeded_; }

private:
    Case case_;
    std::string detail_;
    std::optional<std::uint64_t> bytesStillNeeded_;
};

} // namespace platform
