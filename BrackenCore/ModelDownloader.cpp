/*
 * Finds model files on disk and turns to the hub only when no local copy will do. resolveModel
 * handles one model and tries the caller's folder, then the local repository copy, then
 * downloadModel; resolveRepo does the same for a list of patterns, without a caller's folder. Both
 * stop with modelUnavailable when nothing is found locally and downloading is off. The hub client
 * comes from hub(), so listing, locating and downloading share the same token and endpoint, while
 * downloadBase is chosen anew by each call.
 */
#include "BrackenCore/ModelDownloader.hpp"

#include "BrackenCore/Logging.hpp"
#include "BrackenCore/ModelDownloaderError.hpp"
#include "BrackenCore/ModelUtilities.hpp"

#include <system_error>

namespace bracken {
namespace {

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// The pattern's leading folder pieces, up to the first one with a wildcard.
std::filesystem::path literalPrefix(const std::string& pattern)
{
    std::filesystem::path prefix;
    std::size_t start = 0;
    while (start <= pattern.size()) {
        const auto slash = pattern.find('/', start);
        const auto piece = pattern.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.find('*') != std::string::npos) {
            break;
        }
        if (!piece.empty()) {
            prefix /= piece;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return prefix;
}

} // namespace

ModelDownloader::ModelDownloader(std::string endpoint, std::string repoName, std::optional<std::string> modelToken,
                                 std::string revision, bool useBackgroundSession)
    : endpoint_(std::move(endpoint)),
      repoName_(std::move(repoName)),
      modelToken_(std::move(modelToken)),
      revision_(std::move(revision)),
      useBackgroundSession_(useBackgroundSession)
{
}

platform::HubApi ModelDownloader::hub(const std::optional<std::filesystem::path>& downloadBase) const
{
    return platform::HubApi(platform::HubApi::Options{
        .downloadBase = downloadBase,
        .token = modelToken_,
        .endpoint = endpoint_,
        .useBackgroundSession = useBackgroundSession_,
    });
}

std::filesystem::path ModelDownloader::localRepoLocation(const std::optional<std::filesystem::path>& downloadBase) const
{
    return hub(downloadBase).localRepoLocation(repoName_);
}

std::vector<std::string> ModelDownloader::fetchFilenames(const std::vector<std::string>& matching,
                                                         const std::optional<std::filesystem::path>& downloadBase,
                                                         std::stop_token stop) const
{
    return hub(downloadBase).getFilenames(repoName_, matching, revision_, stop);
}

std::filesystem::path ModelDownloader::downloadModel(const ModelInfo& modelInfo,
                                                     const std::optional<std::filesystem::path>& downloadBase,
                                                     std::stop_token stop) const
{
    const auto pattern = modelInfo.downloadPattern();
    Logging::debug("[ModelDownloader] Searching for models matching " + quoted(pattern) + " in " + repoName_);
    // One client serves both the listing and the snapshot, so both work with the same download
    // base and credentials.
    const auto client = hub(downloadBase);
    // Listing first turns a pattern without matches into modelUnavailable before any download
    // starts. The revision must be the one passed to snapshot, or the check would speak for other
    // files.
    if (client.getFilenames(repoName_, {pattern}, revision_, stop).empty()) {
        throw ModelDownloaderError::modelUnavailable("No models found matching " + quoted(pattern) + " in " +
                                                     repoName_);
    }
    Logging::debug("[ModelDownloader] Downloading model " + pattern + "...");
    return client.snapshot(repoName_, {pattern}, {}, revision_, stop);
}

std::optional<std::filesystem::path> ModelDownloader::modelURLIfExists(const std::filesystem::path& folder,
                                                                       const std::string& name) const
{
    // detectModelURL returns a path even when no model is there, so the existence check below
    // decides the result.
    const auto url = ModelUtilities::detectModelURL(folder, name);
    // With an error code, a path that cannot be examined counts as absent instead of throwing.
    std::error_code error;
    return std::filesystem::exists(url, error) ? std::optional(url) : std::nullopt;
}

std::filesystem::path ModelDownloader::resolveModel(const std::string& model, const ModelInfo& modelInfo,
                                                    const std::optional<std::filesystem::path>& modelFolder,
                                                    const std::optional<std::filesystem::path>& downloadBase,
                                                    bool download, const StateCallback& modelStateCallback,
                                                    std::stop_token stop) const
{
    // modelFolder is the base above the name, version and variant folders, which modelURL appends.
    // A miss here is not an error; the search goes on in the local repository copy.
    if (modelFolder) {
        if (auto found = modelURLIfExists(modelInfo.modelURL(*modelFolder), model)) {
            Logging::debug("[ModelDownloader] Found " + model + " in model folder");
            return *found;
        }
    }
    if (auto cached = modelURLIfExists(modelInfo.modelURL(localRepoLocation(downloadBase)), model)) {
        Logging::debug("[ModelDownloader] Found existing " + model + " in cache");
        return *cached;
    }
    // Checked before the callback runs, so a caller that forbids downloads gets the exception
    // without a state change. Local hits above report no state either.
    if (!download) {
        throw ModelDownloaderError::modelUnavailable("No model found for " + model + " (download disabled)");
    }
    // The callback defaults to an empty std::function, and calling an empty one throws
    // std::bad_function_call.
    if (modelStateCallback) {
        modelStateCallback(ModelState::downloading);
    }
    const auto snapshot = downloadModel(modelInfo, downloadBase, stop);
    // The same lookup runs again on the snapshot, because files can match the pattern without this
    // particular model being among them. The downloaded state is reported only after this check
    // has passed.
    const auto downloaded = modelURLIfExists(modelInfo.modelURL(snapshot), model);
    if (!downloaded) {
        throw ModelDownloaderError::modelUnavailable("No model found for " + model);
    }
    Logging::debug("[ModelDownloader] Downloaded " + model);
    if (modelStateCallback) {
        modelStateCallback(ModelState::downloaded);
    }
    return *downloaded;
}

bool ModelDownloader::patternsExistLocally(const std::vector<std::string>& patterns,
                                           const std::filesystem::path& folder) const
{
    for (const auto& pattern : patterns) {
        const auto prefix = literalPrefix(pattern);
        // A pattern that begins with a wildcard, such as "*.json", names no folder to look in, so
        // it counts as not present.
        if (prefix.empty()) {
            return false;
        }
        std::error_code error;
        const std::filesystem::directory_iterator entries(folder / prefix, error);
        // A missing folder sets the error; an empty one yields an iterator that already equals the
        // end iterator.
        if (error || entries == std::filesystem::directory_iterator()) {
            return false;
        }
    }
    return true;
}

std::filesystem::path ModelDownloader::resolveRepo(const std::vector<std::string>& patterns,
                                                   const std::optional<std::filesystem::path>& downloadBase,
                                                   bool download, const platform::HubProgressHandler& progressCallback,
                                                   std::stop_token stop) const
{
    const auto folder = localRepoLocation(downloadBase);
    // A local hit returns before any snapshot request, so progressCallback is not called on this
    // path.
    if (patternsExistLocally(patterns, folder)) {
        Logging::debug("[ModelDownloader] All models found in local cache at " + folder.string());
        return folder;
    }
    if (!download) {
        throw ModelDownloaderError::modelUnavailable("No local models found for repo '" + repoName_ +
                                                     "' and download is disabled.");
    }
    Logging::info("[ModelDownloader] Downloading " + std::to_string(patterns.size()) + " model(s) from " + repoName_ +
                  "...");
    const auto snapshot = hub(downloadBase).snapshot(repoName_, patterns, progressCallback, revision_, stop);
    Logging::info("[ModelDownloader] Download complete: " + snapshot.string());
    return snapshot;
}

} // namespace bracken
