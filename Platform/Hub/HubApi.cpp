#include "Platform/Hub/HubApi.hpp"

#include "Platform/Foundation/Paths.hpp"
#include "Platform/Hub/HubError.hpp"
#include "Platform/Net/HttpClient.hpp"
#include "Platform/Net/UrlComponents.hpp"
#include "Platform/Runtime/CancellationError.hpp"

#include <fnmatch.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <system_error>

namespace platform {

struct HubApi::Sibling {
    std::string path;
    std::optional<std::int64_t> size;
};

namespace {

bool isSafeComponent(std::string_view component)
{
    return !component.empty() && component != "." && component != ".."
        && component.find('\\') == std::string_view::npos && component.find('\0') == std::string_view::npos;
}

bool isSafeRelativePath(std::string_view path)
{
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        if (!isSafeComponent(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start))) {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        start = slash + 1;
    }
}

bool matchesAny(const std::string& relativePath, const std::vector<std::string>& globs)
{
    for (const auto& glob : globs) {
        if (fnmatch(glob.c_str(), relativePath.c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

// A cancelled transfer becomes the runtime's cancellation; other transfer errors pass on.
[[noreturn]] void rethrowCancellation(const HttpError& error)
{
    if (error.code() == HttpError::Code::cancelled) {
        throw CancellationError();
    }
    throw error;
}

void checkStatus(int status, std::string_view repoId, const std::string& url)
{
    if (status >= 200 && status < 300) {
        return;
    }
    if (status == 401 || status == 403) {
        throw HubError(HubError::Case::unauthorized, std::string(repoId));
    }
    throw HubError(HubError::Case::requestFailed, "status " + std::to_string(status) + " from " + url);
}

std::filesystem::path incompletePath(const std::filesystem::path& destination)
{
    auto path = destination;
    path += ".incomplete";
    return path;
}

// Progress over the files of one snapshot, in bytes.
class SnapshotProgress {
public:
    explicit SnapshotProgress(const HubProgressHandler& handler) : handler_(handler) {}

    void expect(const std::string& path, std::int64_t bytes)
    {
        expected_[path] = bytes;
        progress_.totalUnitCount += bytes;
    }
    void complete(std::int64_t bytes)
    {
        done_ += bytes;
        progress_.completedUnitCount = done_;
        report();
    }
    void advance(const std::string& path, std::uint64_t written, std::optional<std::uint64_t> announced)
    {
        if (!expected_.contains(path) && announced) {
            expect(path, static_cast<std::int64_t>(*announced));
        }
        progress_.completedUnitCount = done_ + static_cast<std::int64_t>(written);
        report();
    }
    void finish(const std::string& path, const std::filesystem::path& file)
    {
        std::error_code error;
        const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(file, error));
        if (!expected_.contains(path)) {
            expect(path, error ? 0 : bytes);
        }
        complete(error ? 0 : bytes);
    }

private:
    void report() const
    {
        if (handler_) {
            handler_(progress_);
        }
    }

    const HubProgressHandler& handler_;
    std::map<std::string, std::int64_t> expected_;
    std::int64_t done_ = 0;
    HubProgress progress_;
};

} // namespace

HubApi::HubApi()
    : HubApi(Options{})
{
}

HubApi::HubApi(Options options)
    : downloadBase_(options.downloadBase.value_or(defaultDownloadBase()))
    , endpoint_(std::move(options.endpoint))
    , token_(std::move(options.token))
    , useBackgroundSession_(options.useBackgroundSession)
    , recipes_(std::move(options.recipes))
    , http_(std::make_shared<const HttpClient>())
{
}

std::filesystem::path HubApi::defaultDownloadBase(const Env& env)
{
    return Paths::applicationSupport(env) / "huggingface";
}

std::filesystem::path HubApi::localRepoLocation(std::string_view repoId) const
{
    auto location = downloadBase_ / "models";
    std::size_t start = 0;
    int components = 0;
    while (start <= repoId.size()) {
        const auto slash = repoId.find('/', start);
        const auto component = repoId.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!isSafeComponent(component) || ++components > 2) {
            throw HubError(HubError::Case::invalidRepoId, std::string(repoId));
        }
        location /= component;
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return location;
}

HttpRequest HubApi::request(std::string url) const
{
    HttpRequest request;
    request.url = std::move(url);
    if (token_) {
        request.headers.set("Authorization", "Bearer " + *token_);
    }
    return request;
}

std::string HubApi::fileURL(std::string_view repoId, std::string_view revision, std::string_view path) const
{
    return endpoint_ + "/" + UrlComponents::percentEncodedPath(std::string(repoId) + "/resolve/" + std::string(revision) + "/"
                                                               + std::string(path));
}

std::vector<HubApi::Sibling> HubApi::listSiblings(std::string_view repoId, std::string_view revision,
                                                  std::stop_token stop) const
{
    localRepoLocation(repoId); // validates the name before it goes into a URL
    const auto url = endpoint_ + "/api/models/"
        + UrlComponents::percentEncodedPath(std::string(repoId) + "/revision/" + std::string(revision));
    HttpResponse response;
    try {
        response = http_->send(request(url), stop);
    } catch (const HttpError& error) {
        rethrowCancellation(error);
    }
    if (response.status == 404) {
        throw HubError(HubError::Case::repositoryNotFound, std::string(repoId) + "@" + std::string(revision));
    }
    checkStatus(response.status, repoId, url);

    std::vector<Sibling> siblings;
    try {
        const auto listing = nlohmann::json::parse(response.body);
        for (const auto& entry : listing.at("siblings")) {
            Sibling sibling{.path = entry.at("rfilename").get<std::string>()};
            if (const auto size = entry.find("size"); size != entry.end() && size->is_number_integer()) {
                sibling.size = size->get<std::int64_t>();
            }
            siblings.push_back(std::move(sibling));
        }
    } catch (const nlohmann::json::exception& error) {
        throw HubError(HubError::Case::invalidJson, url + ": " + error.what());
    }
    return siblings;
}

const HubRepositoryRecipe* HubApi::recipe(std::string_view repoId) const
{
    const auto found = recipes_.find(repoId);
    return found == recipes_.end() ? nullptr : found->second.get();
}

std::vector<std::string> HubApi::getFilenames(std::string_view repoId, const std::vector<std::string>& globs,
                                              std::string_view revision, std::stop_token stop) const
{
    if (const auto* made = recipe(repoId)) {
        auto names = made->files();
        std::erase_if(names, [&](const std::string& name) { return !matchesAny(name, globs); });
        return names;
    }
    std::vector<Sibling> siblings;
    try {
        siblings = listSiblings(repoId, revision, stop);
    } catch (const HttpError& error) {
        throw HubError(HubError::Case::requestFailed, error.what());
    }
    std::vector<std::string> names;
    for (auto& sibling : siblings) {
        if (matchesAny(sibling.path, globs)) {
            names.push_back(std::move(sibling.path));
        }
    }
    return names;
}

std::filesystem::path HubApi::localSnapshot(std::string_view repoId, const std::vector<std::string>& globs) const
{
    const auto location = localRepoLocation(repoId);
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(location, error);
         !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        if (entry->is_regular_file(error)
            && matchesAny(std::filesystem::relative(entry->path(), location, error).generic_string(), globs)) {
            return location;
        }
    }
    throw HubError(HubError::Case::offline, std::string(repoId));
}

void HubApi::downloadFile(const std::string& url, const std::filesystem::path& destination,
                          const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& onBytes,
                          std::stop_token stop) const
{
    const auto partial = incompletePath(destination);
    std::filesystem::create_directories(destination.parent_path());
    HttpDownloadOptions options{.resume = true, .onProgress = onBytes};
    HttpResponse response;
    try {
        response = http_->download(request(url), partial, options, stop);
        if (response.status == 416) {
            // The partial file is not a prefix of what the hub now serves: start again.
            std::filesystem::remove(partial);
            response = http_->download(request(url), partial, options, stop);
        }
    } catch (const HttpError& error) {
        if (error.code() == HttpError::Code::cancelled) {
            throw CancellationError();
        }
        throw HubError(HubError::Case::requestFailed, error.what());
    }
    if (response.status == 404) {
        throw HubError(HubError::Case::fileNotFound, url);
    }
    checkStatus(response.status, url, url);
    std::filesystem::rename(partial, destination);
}

std::filesystem::path HubApi::madeSnapshot(const HubRepositoryRecipe& recipe, std::string_view repoId,
                                           const std::vector<std::string>& globs, const HubProgressHandler& progress,
                                           std::stop_token stop) const
{
    const auto location = localRepoLocation(repoId);
    auto paths = recipe.files();
    std::erase_if(paths, [&](const std::string& path) { return !matchesAny(path, globs); });
    const bool complete = std::all_of(paths.begin(), paths.end(), [&](const std::string& path) {
        return isSafeRelativePath(path) && std::filesystem::is_regular_file(location / path);
    });
    if (!complete) {
        recipe.make(*this, paths, location, progress, stop);
    } else if (progress) {
        progress(HubProgress{.completedUnitCount = 1, .totalUnitCount = 1});
    }
    return location;
}

std::filesystem::path HubApi::snapshot(std::string_view repoId, const std::vector<std::string>& globs,
                                       const HubProgressHandler& progress, std::string_view revision,
                                       std::stop_token stop) const
{
    if (const auto* made = recipe(repoId)) {
        return madeSnapshot(*made, repoId, globs, progress, stop);
    }
    const auto location = localRepoLocation(repoId);
    std::vector<Sibling> siblings;
    try {
        siblings = listSiblings(repoId, revision, stop);
    } catch (const HttpError&) {
        return localSnapshot(repoId, globs);
    }
    std::erase_if(siblings, [&](const Sibling& sibling) { return !matchesAny(sibling.path, globs); });
    for (const auto& sibling : siblings) {
        if (!isSafeRelativePath(sibling.path)) {
            throw HubError(HubError::Case::invalidPath, sibling.path);
        }
    }

    SnapshotProgress tally(progress);
    for (const auto& sibling : siblings) {
        if (sibling.size) {
            tally.expect(sibling.path, *sibling.size);
        }
    }
    for (const auto& sibling : siblings) {
        const auto destination = location / sibling.path;
        if (!std::filesystem::is_regular_file(destination)) {
            downloadFile(fileURL(repoId, revision, sibling.path), destination,
                         [&](std::uint64_t written, std::optional<std::uint64_t> announced) {
                             tally.advance(sibling.path, written, announced);
                         },
                         stop);
        }
        tally.finish(sibling.path, destination);
    }
    return location;
}

} // namespace platform
