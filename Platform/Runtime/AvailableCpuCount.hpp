#pragma once

#include <cstddef>
#include <filesystem>

namespace platform {

// How many CPUs the process may keep busy: every pool, work split and thread count is sized
// from this. It is the calling thread's affinity mask, capped by the CPU quota of the process's
// control group where one is set (quota / period, rounded up), and never below 1. Read anew on
// every call. A missing, unreadable or malformed cgroup file counts as no limit; when the mask
// cannot be read (more CPUs than a cpu_set_t holds) the hardware count stands in for it.
std::size_t availableCpuCount();

// The same from a given affinity count, with the cgroup files read below `cgroupRoot` (normally
// /sys/fs/cgroup) and the process's groups from `membershipFile` (lines as in /proc/self/cgroup).
// The quota of the process's own group and of each of its ancestors count; the tightest wins.
std::size_t availableCpuCount(std::size_t affinityCount, const std::filesystem::path& cgroupRoot,
                              const std::filesystem::path& membershipFile);

} // namespace platform
