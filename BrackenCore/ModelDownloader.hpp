#pragma once

#include "BrackenCore/ModelInfo.hpp"
#include "BrackenCore/ModelState.hpp"
#include "Platform/Hub/HubApi.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace bracken {

// Finds a model's files in a caller's folder or in the local copy of a model repository, and
// otherwise downloads them from the model hub. Holds only its configuration; every call makes
// its own hub client. Errors: ModelDownloaderError (modelUnavailable) and the hub client's
// HubError and platform::CancellationError, unchanged.
class ModelDownloader {
public:
    using StateCallback = std::function<void(ModelState)>;

    ModelDownloader(std::string endpoint, std::string repoName, std::optional<std::string> modelToken = std::nullopt,
                    std::string revision = std::string(platform::HubApi::defaultRevision),
                    bool useBackgroundSession = false);
    virtual ~ModelDownloader() = default;

    const std::string& endpoint() const { return endpoint_; }
    const std::string& repoName() const { return repoName_; }
    const std::optional<std::string>& modelToken() const { return modelToken_; }
    const std::string& revision() const { return revision_; }
    bool useBackgroundSession() const { return useBackgroundSession_; }

    // The local folder of the repository snapshot holding the model's files.
    virtual std::filesystem::path downloadModel(const ModelInfo& modelInfo,
                                                const std::optional<std::filesystem::path>& downloadBase,
                                                std::stop_token stop = {}) const;
    virtual std::filesystem::path localRepoLocation(const std::optional<std::filesystem::path>& downloadBase) const;
    // The file of model `model` (for example "TextDecoder"): from `modelFolder`, else the local
    // copy, else downloaded when `download` allows it.
    virtual std::filesystem::path resolveModel(const std::string& model, const ModelInfo& modelInfo,
                                               const std::optional<std::filesystem::path>& modelFolder,
                                               const std::optional<std::filesystem::path>& downloadBase, bool download,
                                               const StateCallback& modelStateCallback = {},
                                               std::stop_token stop = {}) const;
    // The local repository folder once every pattern has files there.
    virtual std::filesystem::path resolveRepo(const std::vector<std::string>& patterns,
                                              const std::optional<std::filesystem::path>& downloadBase, bool download,
                                              const platform::HubProgressHandler& progressCallback = {},
                                              std::stop_token stop = {}) const;
    virtual std::vector<std::string> fetchFilenames(const std::vector<std::string>& matching,
                                                    const std::optional<std::filesystem::path>& downloadBase,
                                                    std::stop_token stop = {}) const;
    virtual std::optional<std::filesystem::path> modelURLIfExists(const std::filesystem::path& folder,
                                                                  const std::string& name) const;

private:
    platform::HubApi hub(const std::optional<std::filesystem::path>& downloadBase) const;
    bool patternsExistLocally(const std::vector<std::string>& patterns, const std::filesystem::path& folder) const;

    std::string endpoint_;
    std::string repoName_;
    std::optional<std::string> modelToken_;
    std::string revision_;
    bool useBackgroundSession_;
};

} // namespace bracken
