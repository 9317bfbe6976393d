#pragma once

#include "Platform/Foundation/Env.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellMac/Training/TrainingProgress.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tarnwell {

// Would drive the external training process; it only knows where the interpreter and the scripts
// are. No process is started.
class MLXRunner {
public:
    static constexpr std::string_view userPythonSuffix = ".pyenv/versions/3.11.15/bin/python3";
    static constexpr std::string_view systemPython = "/usr/bin/python3";
    static constexpr std::string_view sourceTreeMarker = "/TarnwellMac/";
    static constexpr std::string_view scriptsFolderName = "tarnwell-training";

    // `executable`: the running program's path, from which the scripts folder is found.
    explicit MLXRunner(const platform::Env& env = platform::Env::process(),
                       std::filesystem::path executable = currentExecutable());

    // The user's pyenv interpreter when it exists, else the system one.
    static std::filesystem::path choosePython(const platform::Env& env);
    // The part of `executable` before its first "/TarnwellMac/" (all of it when there is none),
    // followed by "/tarnwell-training".
    static std::filesystem::path chooseScriptsDir(const std::filesystem::path& executable);
    static std::filesystem::path currentExecutable();

    platform::Published<bool> isRunning{false};
    platform::Published<std::optional<TrainingProgress>> progress;
    platform::Published<std::string> lastOutput;

    const std::optional<pid_t>& process() const { return process_; }
    const std::filesystem::path& pythonPath() const { return pythonPath_; }
    const std::filesystem::path& scriptsDir() const { return scriptsDir_; }

private:
    std::optional<pid_t> process_;
    std::string outputBuffer_;
    std::string errorBuffer_;
    std::filesystem::path pythonPath_;
    std::filesystem::path scriptsDir_;
};

} // namespace tarnwell
