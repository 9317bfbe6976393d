/*
 * Feeds NetworkMonitor with path updates from a fake source and records the notifications it
 * posts. The monitor starts out online, and an update leads to a notification and a console line
 * only when it changes that state.
 */
#include "TarnwellCore/Sync/NetworkMonitor.hpp"

#include <gtest/gtest.h>

#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Net/FakeNetworkPathSource.hpp"

namespace tarnwell {
namespace {

class NetworkMonitorTest : public ::testing::Test {
protected:
    NetworkMonitorTest()
    {
        auto fake = std::make_unique<platform::FakeNetworkPathSource>();
        // The raw pointer is taken before ownership moves into the monitor; it stays usable for as
        // long as the monitor keeps its source.
        path = fake.get();
        monitor = std::make_unique<NetworkMonitor>(std::move(fake), center);
        observation =
            center.addObserver(std::string(NetworkMonitor::statusChanged),
                               [this](const platform::Notification& n) { posted.push_back(*n.objectAs<bool>()); });
    }

    platform::NotificationCenter center;
    platform::FakeNetworkPathSource* path = nullptr;
    std::unique_ptr<NetworkMonitor> monitor;
    // Declared after the center it belongs to, so it is destroyed before it.
    platform::NotificationCenter::Observation observation;
    std::vector<bool> posted;
};

TEST_F(NetworkMonitorTest, AnnouncesOnlyChanges)
{
    EXPECT_TRUE(path->isStarted());
    EXPECT_TRUE(monitor->isOnline()) << "online until a path says otherwise";
    const platform::ConsoleCapture console;
    const struct {
        bool satisfied;
        // The whole list so far, not just the news of this step, so an unwanted repeat shows up as
        // an extra element.
        std::vector<bool> postedSoFar;
        const char* reason;
    } steps[] = {
        {true, {}, "the first usable path changes nothing"},
        {false, {false}, "going offline is announced"},
        {false, {false}, "the same state again is not"},
        {true, {false, true}, "back online"},
        {true, {false, true}, "repeated"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.reason);
        path->deliver(step.satisfied);
        EXPECT_EQ(monitor->isOnline(), step.satisfied);
        EXPECT_EQ(posted, step.postedSoFar);
    }
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"[NetworkMonitor] Offline", "[NetworkMonitor] Online"}));
}

// A null source is allowed and leaves the monitor in its initial online state.
TEST(NetworkMonitorWithoutSource, StaysOnline)
{
    platform::NotificationCenter center;
    EXPECT_TRUE(NetworkMonitor(nullptr, center).isOnline());
}

} // namespace
} // namespace tarnwell
