#pragma once

// Stops a program of the build at a file change a test names, so that the test can kill it there,
// as a crash at that point would: the library `fileChangeStopLibrary`, preloaded into the program,
// makes the process stop itself (SIGSTOP) right before or after a rename onto, or right before a
// removal of, a path ending in a given text, or kill itself right before its n-th change of such a
// file, whichever thread and whichever code made the call.

#include "TestSupport/Preload.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport::FileChangeStop {

// The environment entries naming the change to stop at, each with the text the path ends in.
inline constexpr const char* beforeRenameOnto = "TARNWELL_STOP_BEFORE_RENAME_ONTO";
inline constexpr const char* afterRenameOnto = "TARNWELL_STOP_AFTER_RENAME_ONTO";
inline constexpr const char* beforeRemoving = "TARNWELL_STOP_BEFORE_REMOVING";
// Makes the process kill itself (SIGKILL) right before its n-th change of a file whose path holds
// a text: a write, a cut (ftruncate), a rename onto or a removal, counted from when the entry took
// its value (killBeforeChangeValue), so that a process can set it itself once it is past what it
// does not want counted. Every change a test walks through this way is one a crash could cut.
inline constexpr const char* killBeforeChange = "TARNWELL_KILL_BEFORE_CHANGE";

inline std::string killBeforeChangeValue(int n, const std::string& pathText)
{
    return std::to_string(n) + ":" + pathText;
}

// Built beside the test programs that preload it.
inline constexpr std::string_view fileChangeStopLibrary = "libtarnwell_file_change_stop.so";

// The entries that make a program stop at `point` (one of the three above) on a path
// ending in `text`.
inline std::vector<std::string> environment(const char* point, const std::string& text)
{
    return {Preload::environmentEntry(fileChangeStopLibrary), std::string(point) + "=" + text};
}

// The entry that preloads the library alone, for a process that sets killBeforeChange itself.
inline std::string preloaded()
{
    return Preload::environmentEntry(fileChangeStopLibrary);
}

// Whether this process runs with the library preloaded.
inline bool isPreloaded()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::string_view(preload).find(fileChangeStopLibrary) != std::string_view::npos;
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
