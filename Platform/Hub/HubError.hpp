#pragma once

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

    HubError(Case errorCase, const std::string& detail);

    Case errorCase() const noexcept { return case_; }

private:
    Case case_;
};

} // namespace platform
