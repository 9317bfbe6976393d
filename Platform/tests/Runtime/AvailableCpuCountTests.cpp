/*
 * Checks how the CPU count is derived from an affinity count and the cgroup v1 and v2 limits. The
 * table-driven test builds a throwaway directory tree for each row, passes its paths and a made-up
 * affinity count to availableCpuCount, and compares the result with the row's expectation. The
 * second test calls the function without arguments, from a thread pinned to two CPUs, so it
 * exercises the real mask and cgroup files of the machine it runs on.
 */
#include "Platform/Runtime/AvailableCpuCount.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fresh directory that stands in for /sys/fs/cgroup and /proc/self/cgroup; removed at the end.
class FakeCgroupTree {
public:
    FakeCgroupTree()
    {
        // mkdtemp overwrites the six X characters in place with a unique suffix, which is why the
        // pattern is a mutable string and is copied into dir_ only after the call succeeds.
        std::string pattern = (fs::temp_directory_path() / "cpu-count-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
    }
    ~FakeCgroupTree()
    {
        // The error_code overload reports failure without throwing a filesystem error, since an
        // exception leaving a destructor would terminate the test process.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    FakeCgroupTree(const FakeCgroupTree&) = delete;
    FakeCgroupTree& operator=(const FakeCgroupTree&) = delete;

    // Creates missing parent directories first, so a row can name a nested file such as
    // "sys/app/worker/cpu.max" without preparing its groups. An existing file is overwritten.
    void write(const fs::path& relative, const std::string& contents) const
    {
        const fs::path file = dir_ / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << contents;
    }
    // The membership file lies beside this directory and not inside it, so it cannot be mistaken
    // for a file of the cgroup mount.
    fs::path root() const { return dir_ / "sys"; }
    fs::path membership() const { return dir_ / "self-cgroup"; }

private:
    fs::path dir_;
};

// Larger than any quota in the table that is meant to bind, so an expected value of kAffinity
// shows that the quota had no effect.
constexpr std::size_t kAffinity = 8;
constexpr const char* kUnifiedOnly = "0::/\n";
// Membership lines have the form id:controllers:path. The line with id 0 and no controllers is the
// v2 group; the one listing cpu names the v1 group whose quota counts.
constexpr const char* kHybrid = "4:memory:/\n2:cpu,cpuacct:/\n0::/\n";

// One scenario: the files to create, the membership text and the affinity count that go in, and
// the CPU count that must come out. An empty membership means that the file is not created at all.
struct Row {
    const char* reason;
    std::map<std::string, std::string> files; // below the fake /sys/fs/cgroup
    std::string membership;
    std::size_t affinity;
    std::size_t expected;
};

TEST(AvailableCpuCount, CapsTheAffinityCountByTheCgroupQuota)
{
    // A valid quota is divided by its period, rounded up and capped by the mask: 150000 / 100000
    // is 1.5 and gives 2, 20000 / 100000 is 0.2 and gives 1, and 1600000 / 100000 is 16, which the
    // mask cuts to 8. Malformed values leave the mask alone to decide. With nested groups the
    // smallest limit wins, so 5 CPUs on app and 2 on app/worker give 2. The result is at least 1,
    // even for an empty mask.
    const std::vector<Row> rows = {
        {"no cgroup files: the affinity mask alone", {}, kUnifiedOnly, kAffinity, kAffinity},
        {"v2 without a limit", {{"cpu.max", "max 100000\n"}}, kUnifiedOnly, kAffinity, kAffinity},
        {"v2 quota of two CPUs, below the mask", {{"cpu.max", "200000 100000\n"}}, kUnifiedOnly, kAffinity, 2},
        {"v2 quota of 1.5 CPUs rounds up", {{"cpu.max", "150000 100000\n"}}, kUnifiedOnly, kAffinity, 2},
        {"v2 quota under one CPU still gives one", {{"cpu.max", "20000 100000\n"}}, kUnifiedOnly, kAffinity, 1},
        {"v2 quota above the mask: the mask holds",
         {{"cpu.max", "1600000 100000\n"}},
         kUnifiedOnly,
         kAffinity,
         kAffinity},
        {"v2 quota not a number", {{"cpu.max", "lots 100000\n"}}, kUnifiedOnly, kAffinity, kAffinity},
        {"v2 quota without a period", {{"cpu.max", "200000\n"}}, kUnifiedOnly, kAffinity, kAffinity},
        {"v2 period of zero", {{"cpu.max", "200000 0\n"}}, kUnifiedOnly, kAffinity, kAffinity},
        {"v2 negative quota", {{"cpu.max", "-200000 100000\n"}}, kUnifiedOnly, kAffinity, kAffinity},
        {"v2 trailing junk", {{"cpu.max", "200000 100000 7\n"}}, kUnifiedOnly, kAffinity, kAffinity},
        {"v2 number with a suffix", {{"cpu.max", "200000us 100000\n"}}, kUnifiedOnly, kAffinity, kAffinity},
        {"v2 empty file", {{"cpu.max", ""}}, kUnifiedOnly, kAffinity, kAffinity},
        {"v2 limit on the process's own group",
         {{"app/worker/cpu.max", "300000 100000\n"}},
         "0::/app/worker\n",
         kAffinity,
         3},
        {"v2 limit on an ancestor binds its children",
         {{"app/cpu.max", "300000 100000\n"}, {"app/worker/cpu.max", "max 100000\n"}},
         "0::/app/worker\n",
         kAffinity,
         3},
        {"v2 the tightest of group and ancestor",
         {{"app/cpu.max", "500000 100000\n"}, {"app/worker/cpu.max", "200000 100000\n"}},
         "0::/app/worker\n",
         kAffinity,
         2},
        {"v2 a sibling's limit does not apply",
         {{"other/cpu.max", "100000 100000\n"}},
         "0::/app\n",
         kAffinity,
         kAffinity},
        {"v1 unlimited quota of -1",
         {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         kHybrid,
         kAffinity,
         kAffinity},
        {"v1 quota of three CPUs",
         {{"cpu/cpu.cfs_quota_us", "300000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         kHybrid,
         kAffinity,
         3},
        {"v1 quota of 2.5 CPUs rounds up",
         {{"cpu/cpu.cfs_quota_us", "250000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         kHybrid,
         kAffinity,
         3},
        {"v1 quota without its period file", {{"cpu/cpu.cfs_quota_us", "300000\n"}}, kHybrid, kAffinity, kAffinity},
        {"v1 malformed period",
         {{"cpu/cpu.cfs_quota_us", "300000\n"}, {"cpu/cpu.cfs_period_us", "often\n"}},
         kHybrid,
         kAffinity,
         kAffinity},
        {"v1 limit on the group named for the cpu controller",
         {{"cpu/batch/cpu.cfs_quota_us", "400000\n"}, {"cpu/batch/cpu.cfs_period_us", "100000\n"}},
         "3:cpuset:/\n2:cpu,cpuacct:/batch\n0::/\n",
         kAffinity,
         4},
        {"v1 group of another controller is not read",
         {{"cpu/batch/cpu.cfs_quota_us", "400000\n"}, {"cpu/batch/cpu.cfs_period_us", "100000\n"}},
         "3:cpuacct:/batch\n2:cpu:/\n0::/\n",
         kAffinity,
         kAffinity},
        {"v1 and v2 both set: the tighter wins",
         {{"cpu.max", "600000 100000\n"}, {"cpu/cpu.cfs_quota_us", "300000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         kHybrid,
         kAffinity,
         3},
        {"no membership file: the mount's own group still counts", {{"cpu.max", "200000 100000\n"}}, "", kAffinity, 2},
        {"a mask of one CPU", {}, kUnifiedOnly, 1, 1},
        {"an empty mask still gives one worker", {}, kUnifiedOnly, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // A new tree for each row keeps the files of one scenario from leaking into the next.
        const FakeCgroupTree tree;
        for (const auto& [path, contents] : row.files) tree.write(fs::path("sys") / path, contents);
        if (!row.membership.empty()) tree.write("self-cgroup", row.membership);
        // Rows without cgroup files have not created this directory yet. Making it here means they
        // test an empty mount and not a missing one; for the other rows the call changes nothing.
        fs::create_directories(tree.root());
        EXPECT_EQ(platform::availableCpuCount(row.affinity, tree.root(), tree.membership()), row.expected);
    }
}

// The CPUs of the calling thread's mask, in order.
std::vector<int> cpusInMask()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    // Pid 0 means the calling thread. On failure the list stays empty, which makes the pinning
    // test skip itself.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    return cpus;
}

TEST(AvailableCpuCount, FollowsTheAffinityMaskOfAPinnedThread)
{
    const std::vector<int> cpus = cpusInMask();
    // Pinning to two CPUs needs two that the process may use, and they must come from the current
    // mask because the numbers need not start at 0 or be contiguous.
    if (cpus.size() < 2) GTEST_SKIP() << "this machine lets the process use fewer than 2 CPUs";
    const std::size_t unpinned = platform::availableCpuCount();

    // Pin a thread of our own so the rest of the test process keeps its mask.
    bool pinned = false;
    // Written by the pinned thread and read here only after join(), which orders the accesses
    // without a lock.
    std::size_t seen = 0;
    std::thread([&] {
        cpu_set_t two;
        CPU_ZERO(&two);
        CPU_SET(cpus[0], &two);
        CPU_SET(cpus[1], &two);
        pinned = sched_setaffinity(0, sizeof two, &two) == 0;
        seen = platform::availableCpuCount();
    }).join();

    ASSERT_TRUE(pinned);
    // A cgroup quota below two CPUs still caps the count.
    EXPECT_EQ(seen, std::min<std::size_t>(2, unpinned));
    // A quota can only lower the count, so the unpinned result may be below the mask's size but
    // not above it.
    EXPECT_LE(unpinned, cpus.size());
}

} // namespace
