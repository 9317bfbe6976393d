#pragma once

// Stops a program of the build at a file change a test names, so that the test can kill it there,
// as a crash at that point would: the library `fileChangeStopLibrary`, preloaded into the program,
// makes the process stop itself (SIGSTOP) right before or after a rename onto, or right before a
// removal of, a path ending in a given text, whichever thread and whichever code made the call.

#include <link.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport::FileChangeStop {

// The environment entries naming the change to stop at, each with the text the path ends in.
inline constexpr const char* beforeRenameOnto = "TARNWELL_STOP_BEFORE_RENAME_ONTO";
inline constexpr const char* afterRenameOnto = "TARNWELL_STOP_AFTER_RENAME_ONTO";
inline constexpr const char* beforeRemoving = "TARNWELL_STOP_BEFORE_REMOVING";

// Built beside the test programs that preload it.
inline constexpr std::string_view fileChangeStopLibrary = "libtarnwell_file_change_stop.so";

// The sanitizer runtime this test program has loaded, if any: a preloaded library must not come
// before it.
inline std::optional<std::string> sanitizerRuntime()
{
    std::optional<std::string> found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("/libasan.so") != std::string_view::npos) {
                *static_cast<std::optional<std::string>*>(data) = std::string(name);
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

// The entries that make a program stop at `point` (one of the three above) on a path
// ending in `text`.
inline std::vector<std::string> environment(const char* point, const std::string& text)
{
    const auto library = std::filesystem::read_symlink("/proc/self/exe").parent_path() / fileChangeStopLibrary;
    const auto runtime = sanitizerRuntime();
    return {"LD_PRELOAD=" + (runtime ? *runtime + " " : std::string()) + library.string(),
            std::string(point) + "=" + text};
}

// Whether process `pid` is stopped (state "T" in its stat file); it ends in a state other than
// running or sleeping only by stopping, or by exiting.
inline bool isStopped(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T';
}

} // namespace testsupport::FileChangeStop
