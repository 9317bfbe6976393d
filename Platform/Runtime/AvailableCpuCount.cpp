#include "Platform/Runtime/AvailableCpuCount.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

namespace {

namespace fs = std::filesystem;
using Limit = std::optional<std::size_t>;

constexpr std::string_view kCgroupRoot = "/sys/fs/cgroup";
constexpr std::string_view kMembershipFile = "/proc/self/cgroup";
constexpr std::string_view kV1CpuMount = "cpu"; // a link to "cpu,cpuacct" where both are mounted together

std::size_t affinityCpuCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        if (const int count = CPU_COUNT(&set); count > 0) return static_cast<std::size_t>(count);
    }
    return std::thread::hardware_concurrency();
}

// The file's first line; nothing when it cannot be read.
std::optional<std::string> firstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

// A whole decimal integer; nothing for anything else.
std::optional<std::int64_t> parseInteger(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// CPUs granted by `quota` µs of run time per `period` µs, rounded up; nothing when the quota
// is unlimited (negative) or either value makes no sense.
Limit cpusFromQuota(std::optional<std::int64_t> quota, std::optional<std::int64_t> period)
{
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    const auto q = static_cast<std::uint64_t>(*quota);
    const auto p = static_cast<std::uint64_t>(*period);
    return static_cast<std::size_t>(q / p + (q % p != 0 ? 1 : 0));
}

// cgroup v2: "cpu.max" holds "<quota> <period>", the quota being "max" when unlimited.
Limit unifiedLimit(const fs::path& group)
{
    const auto line = firstLine(group / "cpu.max");
    if (!line) return std::nullopt;
    std::istringstream fields(*line);
    std::string quota, period, extra;
    if (!(fields >> quota >> period) || (fields >> extra) || quota == "max") return std::nullopt;
    return cpusFromQuota(parseInteger(quota), parseInteger(period));
}

// cgroup v1: the quota and period in files of their own, the quota -1 when unlimited.
Limit v1Limit(const fs::path& group)
{
    auto integerIn = [&](const char* name) -> std::optional<std::int64_t> {
        const auto line = firstLine(group / name);
        return line ? parseInteger(*line) : std::nullopt;
    };
    return cpusFromQuota(integerIn("cpu.cfs_quota_us"), integerIn("cpu.cfs_period_us"));
}

Limit tighter(Limit a, Limit b)
{
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// The process's group in the hierarchy that holds the CPU controller: the "0::<path>" line for
// v2, the line whose controllers include "cpu" for v1. Empty when there is none.
fs::path ownGroup(const fs::path& membershipFile, bool unified)
{
    std::ifstream in(membershipFile);
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find(':');
        if (first == std::string::npos) continue;
        const auto second = line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
        const bool matches = unified ? line.compare(0, first, "0") == 0 && controllers.empty()
                                     : ("," + std::string(controllers) + ",").find(",cpu,") != std::string::npos;
        if (matches) return fs::path(line.substr(second + 1));
    }
    return {};
}

// The tightest limit on the mount's root group and each group from there down to `group`. In
// a container the mount's root is often the container's own group, so it is read first.
template <typename ReadLimit>
Limit tightestOnPath(const fs::path& mount, const fs::path& group, ReadLimit readLimit)
{
    fs::path dir = mount;
    Limit limit = readLimit(dir);
    for (const auto& part : group.relative_path()) {
        if (part == ".." || part == ".") continue;
        dir /= part;
        limit = tighter(limit, readLimit(dir));
    }
    return limit;
}

} // namespace

std::size_t availableCpuCount()
{
    return availableCpuCount(affinityCpuCount(), fs::path(kCgroupRoot), fs::path(kMembershipFile));
}

std::size_t availableCpuCount(std::size_t affinityCount, const fs::path& cgroupRoot, const fs::path& membershipFile)
{
    const Limit unified = tightestOnPath(cgroupRoot, ownGroup(membershipFile, true), unifiedLimit);
    const Limit v1 = tightestOnPath(cgroupRoot / kV1CpuMount, ownGroup(membershipFile, false), v1Limit);
    const Limit quota = tighter(unified, v1);
    const std::size_t count = quota ? std::min(affinityCount, *quota) : affinityCount;
    return std::max<std::size_t>(count, 1);
}

} // namespace platform
