#include "TestSupport/Desktop/DesktopSession.hpp"
#include "TestSupport/Desktop/XTestKeyboard.hpp"

#include "Platform/AppKit/X11KeyEventMonitor.hpp"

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

    desktop_test::XTestKeyboard keyboard(desktop->display());
    ASSERT_NE(keyboard.display(), nullptr);
    keyboard.tap("Escape");
    EXPECT_EQ(waitForKeys(1), (std::vector<platform::KeyEvent>{{.key = "Escape"}}));

    token.remove();
    keyboard.tap("Escape");
    keyboard.tap("a");
    // A second monitor sees what follows: once it has "b", the keys before it have been handled
    // too, without the removed monitor.
    std::vector<platform::KeyEvent> later;
    auto second = monitor.addGlobalMonitorForKeyDown([&](const platform::KeyEvent& key) {
        const std::lock_guard lock(mutex);
        later.push_back(key);
        changed.notify_all();
    });
    keyboard.tap("b");
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return !later.empty() && later.back().key == "b"; });
        ASSERT_FALSE(later.empty());
        EXPECT_EQ(later.back(), (platform::KeyEvent{.key = "b"}));
        EXPECT_EQ(seen.size(), 1u);
    }
    second.remove();
}

TEST(X11KeyEventMonitorTests, ReportsTheModifiersHeldAtEachPressHoweverQuickTheChord)
{
    using platform::ModifierFlags;
    TARNWELL_START_DESKTOP(desktop, {});
    desktop_test::XTestKeyboard keyboard(desktop->display());
    ASSERT_NE(keyboard.display(), nullptr);
    // Down before the monitor listens.
    keyboard.press("Shift_L");

    platform::X11KeyEventMonitor monitor(desktop->display());
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<platform::KeyEvent> seen;
    auto token = monitor.addGlobalMonitorForKeyDown([&](const platform::KeyEvent& key) {
        const std::lock_guard lock(mutex);
        seen.push_back(key);
        changed.notify_all();
    });
    keyboard.tap("a");
    keyboard.release("Shift_L");
    // Every key of the chord is up before the monitor can have handled its presses.
    keyboard.chord({"Control_L", "Alt_L"}, "F9");
    keyboard.tap("b");

    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return !seen.empty() && seen.back().key == "b"; });
    const std::vector<platform::KeyEvent> expected{
        {.key = "a", .modifiers = ModifierFlags::shift},
        {.key = "Control_L"},
        {.key = "Alt_L", .modifiers = ModifierFlags::control},
        {.key = "F9", .modifiers = ModifierFlags::control | ModifierFlags::alt},
        {.key = "b"},
    };
    EXPECT_EQ(seen, expected);
}
