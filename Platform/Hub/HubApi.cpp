#include "Platform/Hub/HubApi.hpp"

#include "Platform/Foundation/Paths.hpp"
#include "Platform/Hub/HubError.hpp"

#include <fnmatch.h>

#include <system_error>

namespace platform {
namespace {

bool isSafeComponent(std::string_view component)
{
    return !component.empty() && component != "." && component != ".."
        && component.find('\\') == std::string_view::npos && component.find('\0') == std::string_view::npos;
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

std::filesystem::path HubApi::snapshot(std::string_view repoId, const std::vector<std::string>& globs) const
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

} // namespace platform
