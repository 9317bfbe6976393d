#include "Platform/Foundation/Paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace platform::Paths {
namespace {

// The XDG base-directory rules ignore relative paths.
std::optional<std::filesystem::path> absoluteVariable(const Env& env, const std::string& name)
{
    const auto value = env.nonEmpty(name);
    if (!value) {
        return std::nullopt;
    }
    std::filesystem::path path(*value);
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    return path;
}

std::filesystem::path homeFromPasswordDatabase()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr) {
        return result->pw_dir;
    }
    return "/";
}

} // namespace

std::filesystem::path home(const Env& env)
{
    if (const auto value = env.nonEmpty("HOME")) {
        return *value;
    }
    return homeFromPasswordDatabase();
}

std::filesystem::path applicationSupport(const Env& env)
{
    if (const auto root = env.nonEmpty("TARNWELL_DATA_ROOT")) {
        std::error_code error;
        auto absolute = std::filesystem::absolute(*root, error);
        return error ? std::filesystem::path(*root) : absolute;
    }
    if (auto data = absoluteVariable(env, "XDG_DATA_HOME")) {
        return *data;
    }
    return home(env) / ".local" / "share";
}

std::filesystem::path configHome(const Env& env)
{
    if (auto config = absoluteVariable(env, "XDG_CONFIG_HOME")) {
        return *config;
    }
    return home(env) / ".config";
}

std::filesystem::path temporary(const Env& env)
{
    if (const auto value = env.nonEmpty("TMPDIR")) {
        return *value;
    }
    return "/tmp";
}

} // namespace platform::Paths
