/*
 * Checks against a running keyring daemon that the watcher calls back when the keyring is changed
 * from outside and again when it is unlocked. The watcher's callback raises a counter under a
 * mutex, and the test thread waits for it to pass a value seen earlier. The watcher has to be
 * listening before the change is made, or there is nothing to hear it.
 */
#include "Platform/AppKit/SecretServiceWatcher.hpp"
#include "TestSupport/Desktop/DesktopSession.hpp"
#include "TestSupport/SecretServiceSession.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

constexpr auto helperLimit = std::chrono::seconds(20);

// Counts what the watcher heard, for the test thread to wait on.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    void add()
    {
        const std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    bool moreThan(int seen)
    {
        std::unique_lock lock(mutex);
        // The predicate is tested before the first wait, so a callback that came earlier is not
        // missed; on a timeout the result is false.
        return changed.wait_for(lock, helperLimit, [&] { return count > seen; });
    }
    int now()
    {
        const std::lock_guard lock(mutex);
        return count;
    }
};

bool listeningSoon(const platform::SecretServiceWatcher& watcher)
{
    const auto deadline = desktop_test::Clock::now() + helperLimit;
    while (!watcher.isListening() && desktop_test::Clock::now() < deadline) {
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(10));
    }
    return watcher.isListening();
}

} // namespace

// What another program does to the keyring is heard, and then its unlock.
TEST(SecretServiceWatcherTests, HearsTheKeyringChangedByAnotherProgramAndThenItsUnlock)
{
    using platform::testing::SecretServiceSession;
    const struct {
        const char* why;
        bool (SecretServiceSession::*change)();
    } cases[] = {
        {"the user locks the keyring with another program: the daemon announces it",
         &SecretServiceSession::lockDefaultCollection},
        {"the keyring daemon is started again (a crash, an update): the new one takes the service's name",
         &SecretServiceSession::restartKeyring},
    };
    auto& session = SecretServiceSession::shared();
    if (session.unavailable()) {
        GTEST_SKIP() << "no Secret Service for this test: " << *session.unavailable();
    }
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        Heard heard;
        // Declared after heard, so it is destroyed first and the counter its callback refers to
        // outlives it.
        platform::SecretServiceWatcher watcher([&] { heard.add(); });
        ASSERT_TRUE(listeningSoon(watcher));

        ASSERT_TRUE((session.*row.change)());
        EXPECT_TRUE(heard.moreThan(0)) << "the change was not heard";
        // Taken before the unlock, so that what was heard up to here is not enough: with 1
        // counted, the wait below needs 2.
        const int afterChange = heard.now();
        ASSERT_TRUE(session.unlockDefaultCollection());
        EXPECT_TRUE(heard.moreThan(afterChange)) << "the unlock was not heard";
    }
}
