// The facade's model-repository operations: the device's recommended models, the repository's
// model-support file and the download of one variant folder.
#include "Quillon/Core/Quillon.hpp"

#include "BrackenCore/FoundationExtensions.hpp"
#include "BrackenCore/ProcessInfo.hpp"
#include "Platform/Foundation/BoundedJson.hpp"
#include "Platform/Hub/HubApi.hpp"
#include "Platform/Runtime/BlockOn.hpp"
#include "Quillon/Utilities/Constants.hpp"
#include "Quillon/Utilities/ConvertedModelRepository.hpp"
#include "Quillon/Utilities/ModelUtilities.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

namespace quillon {
namespace {

// The model-support file lists devices and model names: a few kilobytes.
constexpr std::size_t maximumSupportConfigBytes = 1024 * 1024;

std::string inQuotes(const std::string& text)
{
    return "\"" + text + "\"";
}

// Both the support-file fetch and the model download build their client here, so the recipe for
// the default repository applies to each of them.
platform::HubApi hubClient(const std::optional<std::filesystem::path>& downloadBase,
                           const std::optional<std::string>& token, const std::string& endpoint,
                           bool useBackgroundSession)
{
    return platform::HubApi(platform::HubApi::Options{
        .downloadBase = downloadBase,
        .token = token,
        .endpoint = endpoint,
        .useBackgroundSession = useBackgroundSession,
        // No hub publishes the engine's own repository: it is made here from the public checkpoints.
        .recipes = {{std::string(Quillon::defaultModelRepo), std::make_shared<ConvertedModelRepository>()}},
    });
}

// Two names a and b give ["a", "b"], and an empty list gives [].
std::string printed(const std::vector<std::string>& names)
{
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : ", ") + inQuotes(names[i]);
    }
    return text + "]";
}

// The distinct top folders of repository paths.
std::set<std::string> topFolders(const std::vector<std::string>& paths)
{
    std::set<std::string> folders;
    for (const auto& path : paths) {
        // "m/a.bin" and "m/b.bin" both give "m", which the set keeps once. Without a slash, find
        // returns npos and substr keeps the whole path, so a file at the root counts as a folder
        // of its own name.
        folders.insert(path.substr(0, path.find('/')));
    }
    return folders;
}

// An exception_ptr can only be read by throwing it again. The pointer must not be null;
// fetchDownload passes current_exception from inside a handler, where one is active.
std::string errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

std::string Quillon::deviceName()
{
    return bracken::ProcessInfo::hwModel();
}

// Answers from the built-in table without asking a repository, unlike recommendedRemoteModels.
ModelSupport Quillon::recommendedModels()
{
    const auto device = deviceName();
    bracken::Logging::debug("Running on " + device);
    return Constants::fallbackModelSupportConfig().modelSupport(device);
}

// When the fetch fails or finds no file, the lookup runs on the same built-in table that
// recommendedModels uses.
ModelSupport Quillon::recommendedRemoteModels(const std::string& repo,
                                              const std::optional<std::filesystem::path>& downloadBase,
                                              const std::optional<std::string>& token,
                                              const std::string& remoteConfigName, const std::string& endpoint)
{
    return fetchModelSupportConfig(repo, downloadBase, token, remoteConfigName, endpoint).modelSupport(deviceName());
}

// Lists the matching files, fetches the first and parses it. Standard exceptions raised in the try
// block are logged and answered with the built-in configuration, so callers such as setupModels
// still get a usable list when the repository cannot be reached.
ModelSupportConfig Quillon::fetchModelSupportConfig(const std::string& repo,
                                                    const std::optional<std::filesystem::path>& downloadBase,
                                                    const std::optional<std::string>& token,
                                                    const std::string& remoteConfigName, const std::string& endpoint)
{
    const auto hub = hubClient(downloadBase, token, endpoint, false);
    bracken::Logging::debug("Searching for config file matching " + inQuotes(remoteConfigName) + " in " + repo);
    try {
        const auto files = hub.getFilenames(repo, {remoteConfigName});
        if (files.empty()) {
            bracken::Logging::info("No config files found matching " + inQuotes(remoteConfigName) + " in " + repo +
                                   ", using fallback");
            return Constants::fallbackModelSupportConfig();
        }
        // Several matches are not an error; the order of the listing decides which file is used.
        if (files.size() > 1) {
            bracken::Logging::info("Multiple config files found (" + std::to_string(files.size()) +
                                   "): " + printed(files) + ". Using first matching file: " + files.front());
        }
        // The chosen name is the only pattern, so the other matches are not fetched. The snapshot
        // returns the local repository folder, to which the name is appended below.
        const auto folder = hub.snapshot(repo, {files.front()});
        std::ifstream stream(folder / files.front());
        // Thrown inside the try block, so an unreadable file ends in the same fallback as a failed
        // download.
        if (!stream) {
            throw WhisperError::modelsUnavailable("Cannot read " + (folder / files.front()).string());
        }
        const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
        // Must come before parsing, so that a text over the limit of 1,048,576 bytes is turned
        // down before a document is built from it.
        platform::checkJsonLimits(text, platform::JsonLimits{.maximumBytes = maximumSupportConfigBytes});
        // ordered_json keeps object keys in the order of the file, where the plain json type would
        // sort them.
        return ModelSupportConfig::fromJson(nlohmann::ordered_json::parse(text));
    } catch (const std::exception& error) {
        bracken::Logging::error("Fetch model support config failed with error: " + std::string(error.what()));
        return Constants::fallbackModelSupportConfig();
    }
}

// The candidates are the models the support configuration lists for this device, not the folders
// present in the repository. With no patterns in matching, nothing is found.
std::vector<std::string> Quillon::fetchAvailableModels(const std::string& repo,
                                                       const std::vector<std::string>& matching,
                                                       const std::optional<std::filesystem::path>& downloadBase,
                                                       const std::optional<std::string>& token,
                                                       const std::string& remoteConfigName, const std::string& endpoint)
{
    const auto supported = fetchModelSupportConfig(repo, downloadBase, token, remoteConfigName, endpoint)
                               .modelSupport(deviceName())
                               .supported;
    // One name can match several patterns: "tiny.en" fits both "*tiny*" and "*en*" but is kept
    // once. The set also hands the names on in sorted order.
    std::set<std::string> found;
    for (const auto& pattern : matching) {
        for (auto& name : bracken::matching(supported, pattern)) {
            found.insert(std::move(name));
        }
    }
    return ModelUtilities::formatModelFiles({found.begin(), found.end()});
}

// The blocking form of fetchDownload: the calling thread waits until the coroutine ends and gets
// its path or its exception.
std::filesystem::path Quillon::download(const std::string& variant,
                                        const std::optional<std::filesystem::path>& downloadBase,
                                        bool useBackgroundSession, const std::string& repo,
                                        const std::optional<std::string>& token, const std::string& endpoint,
                                        const platform::HubProgressHandler& progressCallback, std::stop_token stop)
{
    // Capturing by reference works because blockOn finishes the work before this function returns,
    // so the arguments outlive it.
    const auto downloading = [&](platform::Executor& here) {
        return fetchDownload(variant, downloadBase, useBackgroundSession, repo, token, endpoint, progressCallback,
                             here);
    };
    return platform::blockOn(downloading, std::move(stop));
}

// Searches until exactly one top folder matches, then fetches it. The parameters are taken by
// value because the coroutine's frame must keep them across each co_await; fileWork is a
// reference, so the executor has to outlive the task.
platform::Task<std::filesystem::path>
Quillon::fetchDownload(std::string variant, std::optional<std::filesystem::path> downloadBase,
                       bool useBackgroundSession, std::string repo, std::optional<std::string> token,
                       std::string endpoint, platform::HubProgressHandler progressCallback,
                       platform::Executor& fileWork)
{
    const auto hub = hubClient(downloadBase, token, endpoint, useBackgroundSession);
    const auto revision = std::string(platform::HubApi::defaultRevision);
    try {
        // The leading star allows a prefix and the slash ends the folder name: for "tiny" a folder
        // "x-tiny" matches, while "x-tiny.en" does not.
        auto pattern = "*" + variant + "/*";
        bracken::Logging::debug("Searching for models matching " + inQuotes(pattern) + " in " + repo);
        auto listing = hub.fetchFilenames(repo, {pattern}, revision, fileWork);
        const auto names = co_await std::move(listing);
        auto folders = topFolders(names);
        // No match and several matches both lead to the second search; only the latter is logged
        // as ambiguous.
        if (folders.size() != 1) {
            if (folders.size() > 1) {
                bracken::Logging::debug("Multiple models found matching " + inQuotes(pattern));
            }
            // Overwrites the first pattern on purpose of the later snapshot: fetchSnapshot then
            // uses the pattern that led to a single folder, not the ambiguous one.
            pattern = "*openai*" + variant + "/*";
            bracken::Logging::debug("Searching for models matching " + inQuotes(pattern) + " in " + repo);
            auto narrower = hub.fetchFilenames(repo, {pattern}, revision, fileWork);
            const auto narrowerNames = co_await std::move(narrower);
            folders = topFolders(narrowerNames);
            if (folders.size() != 1) {
                throw WhisperError::modelsUnavailable(std::string(folders.empty() ? "No" : "Multiple") +
                                                      " models found matching " + inQuotes(pattern) + " in " + repo);
            }
        }
        // The set holds exactly one entry on both paths to this line, so begin() can be
        // dereferenced.
        const auto folder = *folders.begin();
        bracken::Logging::debug("Downloading model " + folder + "...");
        // The handler is moved into the wrapper so that it lives as long as the transfer that
        // calls it. It may be empty, as when setupModels passes {}, hence the test before the
        // call.
        auto onProgress = [progressCallback = std::move(progressCallback)](const platform::HubProgress& progress) {
            bracken::Logging::debug("Download progress:", progress.completedUnitCount, "of",
                                    progress.totalUnitCount, "bytes");
            if (progressCallback) {
                progressCallback(progress);
            }
        };
        auto fetching = hub.fetchSnapshot(repo, {pattern}, std::move(onProgress), revision, fileWork);
        const auto repoFolder = co_await std::move(fetching);
        // The snapshot gives the repository's folder, but loadModels needs the one holding the
        // model files: "/r" and "x-tiny" become "/r/x-tiny".
        co_return repoFolder / folder;
    } catch (...) {
        // Logs and rethrows the same exception, so its type survives for the caller; setupModels
        // puts its text into an error of its own.
        bracken::Logging::debug(errorText(std::current_exception()));
        throw;
    }
}

std::vector<std::string> Quillon::formatModelFiles(const std::vector<std::string>& files)
{
    return ModelUtilities::formatModelFiles(files);
}

} // namespace quillon
