/*
 * Checks the netlink source against a real kernel: `ip` commands change links and routes inside a
 * throwaway network namespace, and the source has to report each change. Its callback stores the
 * reports under a mutex, and the test waits on a condition variable until the newest one matches
 * what the step should cause. The source has to be created inside the namespace and stopped before
 * the collected reports go away. Two smaller tests cover stopping without events and the fake
 * source.
 */
#include "Platform/Net/NetlinkPathSource.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/Net/FakeNetworkPathSource.hpp"

namespace platform {
namespace {

// `status` is the raw wait status from `pclose`, not an exit code, so callers only compare it with
// 0. It stays -1 when the pipe could not be opened.
struct CommandResult {
    int status = -1;
    std::string output;
};

CommandResult run(const std::string& command)
{
    CommandResult result;
    // A read pipe carries standard output only; the redirection adds standard error, so that the
    // messages of a failing `ip` end up in `output`.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char chunk[256];
    // `fread` returns 0 at the end of the output, which ends the loop. The chunk has no
    // terminating NUL, hence the explicit length: 300 bytes arrive as 256 and then 44.
    while (const auto read = std::fread(chunk, 1, sizeof(chunk), pipe)) {
        result.output.append(chunk, read);
    }
    // `pclose` waits for the command to exit, so its change to the network is made before the
    // caller goes on.
    result.status = ::pclose(pipe);
    return result;
}

// A named network namespace of this test with a veth pair inside it, removed at the end. Nothing
// configured here reaches the machine's own network.
class NetworkNamespace {
public:
    // The process id keeps test processes that run at the same time out of each other's
    // namespaces. A failure is kept in `problem_` instead of thrown, so that the test can skip
    // with the reason.
    NetworkNamespace() : name_("tarnwell-net-" + std::to_string(::getpid()))
    {
        const auto created = run("ip netns add " + name_);
        if (created.status != 0) {
            problem_ = "cannot create a network namespace (" + created.output + ")";
            return;
        }
        // Set before the veth pair is tried: if that fails, the destructor still has a namespace
        // to delete.
        created_ = true;
        const auto veth = in("link add veth0 type veth peer name veth1");
        if (veth.status != 0) {
            problem_ = "cannot create a veth pair (" + veth.output + ")";
        }
    }
    ~NetworkNamespace()
    {
        if (created_) {
            run("ip netns del " + name_);
        }
    }
    // A copy would delete the same namespace a second time.
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    // Why the namespace cannot be used here; empty when it can.
    const std::string& problem() const { return problem_; }

    // Runs `ip` inside the namespace.
    CommandResult in(const std::string& arguments) const { return run("ip -n " + name_ + " " + arguments); }

    // Built on a thread that has entered the namespace, so that its sockets watch it.
    std::unique_ptr<NetlinkPathSource> makeSource() const
    {
        std::unique_ptr<NetlinkPathSource> source;
        std::string failure;
        // `setns` moves only the calling thread. A short-lived thread takes the move, and the
        // test's own thread stays in the machine's network.
        std::thread inside([&] {
            const int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
                failure = "cannot enter the namespace";
            } else {
                source = std::make_unique<NetlinkPathSource>();
            }
            if (fd >= 0) {
                ::close(fd);
            }
        });
        // The thread writes `source` and `failure` without a lock; they may be read only after the
        // join.
        inside.join();
        // An ASSERT cannot be used in a function that returns a value, so a failure is recorded
        // here and the caller checks for null.
        EXPECT_EQ(failure, "");
        return source;
    }

private:
    std::string name_;
    std::string problem_;
    bool created_ = false;
};

// The reports of a source, waited for without sleeping.
class Reports {
public:
    void add(bool satisfied)
    {
        const std::lock_guard guard(mutex_);
        values_.push_back(satisfied);
        changed_.notify_all();
    }

    // Waits until the latest report is `expected`; false after a generous bound.
    bool waitForLatest(bool expected)
    {
        std::unique_lock lock(mutex_);
        // The predicate is tested before the first wait, so a report that has already arrived
        // counts. Expecting the value that is already the latest therefore returns at once.
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return !values_.empty() && values_.back() == expected; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> values_;
};

// A failed ASSERT leaves only this helper; the calling test continues with its next line.
void expectIp(const NetworkNamespace& space, const std::string& arguments)
{
    const auto result = space.in(arguments);
    ASSERT_EQ(result.status, 0) << "ip " << arguments << ": " << result.output;
}

TEST(NetlinkPathSource, FollowsTheDefaultRouteAndItsLinkInANamespace)
{
    const NetworkNamespace space;
    if (!space.problem().empty()) {
        GTEST_SKIP() << "needs network namespaces and veth (root or CAP_NET_ADMIN): " << space.problem();
    }
    expectIp(space, "addr add 10.203.0.1/24 dev veth0");
    // A veth end has carrier only while its peer is up, so both ends are raised.
    expectIp(space, "link set veth1 up");
    expectIp(space, "link set veth0 up");

    const auto source = space.makeSource();
    ASSERT_NE(source, nullptr);
    Reports reports;
    // Nothing changes between the start and the first wait, so the source has to report the state
    // it finds, not only later changes.
    source->start([&](bool satisfied) { reports.add(satisfied); });
    EXPECT_TRUE(reports.waitForLatest(false)) << "links up but no default route";

    // The steps build on each other and cannot be reordered: the carrier steps, for example, need
    // the default route added by the third one.
    const struct {
        std::string ip;
        bool online;
        const char* reason;
    } steps[] = {
        {"route add default via 10.203.0.2 dev veth0", true, "a default route through an up link"},
        {"route del default", false, "the route is removed"},
        {"route add default via 10.203.0.2 dev veth0", true, "added again"},
        {"link set veth1 down", false, "the peer goes down: no carrier, the route stays but is unusable"},
        {"link set veth1 up", true, "the carrier is back"},
        {"link set veth0 down", false, "the interface goes down: the kernel drops its routes silently"},
        {"link set veth0 up", false, "up again, but the route is gone"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.reason);
        expectIp(space, step.ip);
        EXPECT_TRUE(reports.waitForLatest(step.online));
    }
    // `reports` is declared after the source and so destroyed before it, while the callback still
    // refers to it; the source is stopped first.
    source->stop();
}

// Runs in whatever namespace the process is in and needs no privileges. The reports are not
// checked, since they depend on the machine; the second stop shows that stopping may be repeated.
TEST(NetlinkPathSource, StopsWithoutAnyEvent)
{
    NetlinkPathSource source;
    Reports reports;
    source.start([&](bool satisfied) { reports.add(satisfied); });
    source.stop();
    source.stop();
}

// Deliveries before the start and after the stop are dropped. Of four, the two in between remain,
// and equal values in a row are not merged into one.
TEST(FakeNetworkPathSource, DeliversOnlyWhileStarted)
{
    FakeNetworkPathSource source;
    std::vector<bool> seen;
    source.deliver(true);
    source.start([&](bool satisfied) { seen.push_back(satisfied); });
    source.deliver(false);
    source.deliver(false);
    source.stop();
    source.deliver(true);
    EXPECT_EQ(seen, (std::vector<bool>{false, false}));
}

} // namespace
} // namespace platform
