/*
 * Settles, once at construction, which Python interpreter and which scripts folder training would
 * use.
 */
#include "TarnwellMac/Training/MLXRunner.hpp"

#include "Platform/Foundation/Paths.hpp"

#include <system_error>

namespace tarnwell {

MLXRunner::MLXRunner(const platform::Env& env, std::filesystem::path executable)
    : pythonPath_(choosePython(env)), scriptsDir_(chooseScriptsDir(executable))
{
}

std::filesystem::path MLXRunner::choosePython(const platform::Env& env)
{
    const auto userPython = platform::Paths::home(env) / userPythonSuffix;
    std::error_code error;
    // With an error code, a path that cannot be checked counts as missing instead of throwing.
    return std::filesystem::exists(userPython, error) ? userPython : std::filesystem::path(systemPython);
}

std::filesystem::path MLXRunner::chooseScriptsDir(const std::filesystem::path& executable)
{
    const std::string text = executable.string();
    const auto marker = text.find(sourceTreeMarker);
    // "/src/TarnwellMac/build/app" is cut to "/src", giving "/src/tarnwell-training".
    const std::string root = marker == std::string::npos ? text : text.substr(0, marker);
    return std::filesystem::path(root + "/" + std::string(scriptsFolderName));
}

std::filesystem::path MLXRunner::currentExecutable()
{
    std::error_code error;
    // A failed read yields an empty path, not an exception, as this runs as the constructor's
    // default argument.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

} // namespace tarnwell
