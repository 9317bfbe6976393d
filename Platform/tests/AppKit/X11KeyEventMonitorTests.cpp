#include "TestSupport/Desktop/DesktopSession.hpp"

#include "Platform/AppKit/X11KeyEventMonitor.hpp"

#include <X11/extensions/XTest.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

TEST(X11KeyEventMonitorTests, SeesKeyPressesInEveryWindowUntilRemoved)
{
    TARNWELL_START_DESKTOP(desktop, {});
    platform::X11KeyEventMonitor monitor(desktop->display());
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<platform::KeyEvent> seen;
    auto token = monitor.addGlobalMonitorForKeyDown([&](const platform::KeyEvent& key) {
        const std::lock_guard lock(mutex);
        seen.push_back(key);
        changed.notify_all();
    });
    const auto waitForKeys = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= count; });
        return seen;
    };

    Display* keyboard = XOpenDisplay(desktop->display().c_str());
    ASSERT_NE(keyboard, nullptr);
    const auto tap = [&](const char* name) {
        const KeyCode code = XKeysymToKeycode(keyboard, XStringToKeysym(name));
        XTestFakeKeyEvent(keyboard, code, True, CurrentTime);
        XTestFakeKeyEvent(keyboard, code, False, CurrentTime);
        XSync(keyboard, False);
    };
    tap("Escape");
    EXPECT_EQ(waitForKeys(1), (std::vector<platform::KeyEvent>{{.key = "Escape"}}));

    token.remove();
    tap("Escape");
    tap("a");
    // A second monitor sees what follows: once it has "b", the keys before it have been handled
    // too, without the removed monitor.
    std::vector<platform::KeyEvent> later;
    auto second = monitor.addGlobalMonitorForKeyDown([&](const platform::KeyEvent& key) {
        const std::lock_guard lock(mutex);
        later.push_back(key);
        changed.notify_all();
    });
    tap("b");
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return !later.empty() && later.back().key == "b"; });
        ASSERT_FALSE(later.empty());
        EXPECT_EQ(later.back(), (platform::KeyEvent{.key = "b"}));
        EXPECT_EQ(seen.size(), 1u);
    }
    second.remove();
    XCloseDisplay(keyboard);
}
