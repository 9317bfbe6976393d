#pragma once

#include "Platform/Foundation/Env.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Client of a model hub: where repositories live on disk and how they get there.
// A repository "<organisation>/<name>" is kept in <download base>/models/<organisation>/<name>.
class HubApi {
public:
    static constexpr std::string_view defaultEndpoint = "https://huggingface.co";

    struct Options {
        std::optional<std::filesystem::path> downloadBase; // the client's default when absent
        std::optional<std::string> token;
        std::string endpoint{defaultEndpoint};
        bool useBackgroundSession = false;
    };

    HubApi();
    explicit HubApi(Options options);

    // "huggingface" in the application's data folder.
    static std::filesystem::path defaultDownloadBase(const Env& env = Env::process());

    const std::filesystem::path& downloadBase() const { return downloadBase_; }
    const std::string& endpoint() const { return endpoint_; }
    const std::optional<std::string>& token() const { return token_; }
    bool useBackgroundSession() const { return useBackgroundSession_; }

    // Throws HubError (invalidRepoId) for names that are empty or would leave the models folder.
    std::filesystem::path localRepoLocation(std::string_view repoId) const;

    // The local copy of the repository's files that match one of the shell patterns. Only what
    // is already on disk is used here; a repository without a matching file throws
    // HubError (offline).
    std::filesystem::path snapshot(std::string_view repoId, const std::vector<std::string>& globs) const;

private:
    std::filesystem::path downloadBase_;
    std::string endpoint_;
    std::optional<std::string> token_;
    bool useBackgroundSession_;
};

} // namespace platform
