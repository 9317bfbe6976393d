/*
 * Checks which sleep signals reach the watcher's callback, using a private bus with two senders: a
 * plain gdbus call and a fake logind. The watcher must be listening before either sends, and the
 * senders run one after the other with the real suspend last, so that its arrival marks the end of
 * what has to be counted. A second test gives the watcher an address where no bus exists.
 */
#include "TestSupport/Desktop/DesktopSession.hpp"

#include "Platform/AppKit/LogindSleepWatcher.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using desktop_test::ChildProcess;

namespace {

constexpr auto helperLimit = std::chrono::seconds(20);

// Looks before it checks the deadline, so a condition that already holds succeeds without a pause;
// false means helperLimit ran out.
bool waitUntil(const std::function<bool()>& done)
{
    const auto deadline = desktop_test::Clock::now() + helperLimit;
    while (!done()) {
        if (desktop_test::Clock::now() >= deadline) {
            return false;
        }
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

TEST(LogindSleepWatcherTests, HearsTheSuspendThatLogindAnnouncesAndNothingElse)
{
    const auto daemon = desktop_test::findExecutable("dbus-daemon");
    const auto gdbus = desktop_test::findExecutable("gdbus");
    if (!daemon || !gdbus) {
        GTEST_SKIP() << "dbus-daemon and gdbus are not installed (scripts/setup installs dbus)";
    }
    // A private bus plays the system bus.
    ChildProcess bus({*daemon, "--session", "--nofork", "--nosyslog", "--print-address=3"}, {}, true);
    const auto address = bus.readLineFromDescriptor3(helperLimit);
    ASSERT_TRUE(address);

    // Declared before the watcher, and so destroyed after it: its callback refers to all three.
    std::mutex mutex;
    std::condition_variable heard;
    int suspends = 0;
    platform::LogindSleepWatcher watcher(
        [&] {
            const std::lock_guard lock(mutex);
            ++suspends;
            heard.notify_all();
        },
        *address);
    // A bus does not keep signals for later subscribers, so one sent before this point would be
    // lost.
    ASSERT_TRUE(waitUntil([&] { return watcher.isListening(); }));

    // Anyone may send the signal; only logind's counts.
    ChildProcess impostor({*gdbus, "emit", "--address", *address, "--object-path", "/org/freedesktop/login1",
                           "--signal", "org.freedesktop.login1.Manager.PrepareForSleep", "true"},
                          {});
    // Waits for the impostor to finish, which puts its signal ahead of the fake logind's.
    ASSERT_TRUE(impostor.readAll(helperLimit));
    ChildProcess logind({"/usr/bin/python3", desktop_test::helperPath("fake_logind.py"), *address, "resume", "sleep"},
                        {});
    if (!logind.waitForLine("emitted", helperLimit)) {
        GTEST_SKIP() << "the fake logind did not start (scripts/setup installs python3-gi)";
    }
    // Taken after the watcher was made, so released before the watcher is destroyed; a callback
    // waiting for the mutex can then finish.
    std::unique_lock lock(mutex);
    // Signals arrive in the order the bus took them: once the suspend is heard, the others were seen.
    ASSERT_TRUE(heard.wait_for(lock, helperLimit, [&] { return suspends > 0; }));
    EXPECT_EQ(suspends, 1) << "neither the impostor nor the resume counts";
}

TEST(LogindSleepWatcherTests, WithoutABusItHearsNothingAndStopsAtOnce)
{
    const platform::TemporaryDirectory nowhere("no-bus");
    // The folder is empty, so the socket path leads nowhere. The watcher is destroyed as the test
    // ends, so a stop that waited for a connection would hold the test up here.
    platform::LogindSleepWatcher watcher([] { FAIL() << "nothing to hear"; },
                                         "unix:path=" + (nowhere.path() / "bus").string());
    EXPECT_FALSE(watcher.isListening());
}
