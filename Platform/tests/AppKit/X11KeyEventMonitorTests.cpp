#include "TestSupport/Desktop/DesktopSession.hpp"
#include "TestSupport/Desktop/XTestKeyboard.hpp"

#include "Platform/AppKit/X11KeyEventMonitor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The key presses one monitor handler has seen, in their order.
class SeenKeys {
public:
    platform::KeyEventMonitor::Handler handler()
    {
        return [this](const platform::KeyEvent& key) {
            const std::lock_guard lock(mutex_);
            keys_.push_back(key);
            changed_.notify_all();
        };
    }

    // The keys seen once `key` is among them, or after ten seconds.
    std::vector<platform::KeyEvent> until(const std::string& key)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::ranges::any_of(keys_, [&](const platform::KeyEvent& seen) { return seen.key == key; });
        });
        return keys_;
    }

    std::vector<platform::KeyEvent> now()
    {
        const std::lock_guard lock(mutex_);
        return keys_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<platform::KeyEvent> keys_;
};

} // namespace

TEST(X11KeyEventMonitorTests, SeesKeyPressesInEveryWindowUntilRemoved)
{
    TARNWELL_START_DESKTOP(desktop, {});
    platform::X11KeyEventMonitor monitor(desktop->display());
    SeenKeys seen;
    auto token = monitor.addGlobalMonitorForKeyDown(seen.handler());

    desktop_test::XTestKeyboard keyboard(desktop->display());
    ASSERT_NE(keyboard.display(), nullptr);
    keyboard.tap("Escape");
    EXPECT_EQ(seen.until("Escape"), (std::vector<platform::KeyEvent>{{.key = "Escape"}}));

    token.remove();
    keyboard.tap("Escape");
    keyboard.tap("a");
    // A second monitor sees what follows: once it has "b", the keys before it have been handled
    // too, without the removed monitor.
    SeenKeys later;
    auto second = monitor.addGlobalMonitorForKeyDown(later.handler());
    keyboard.tap("b");
    const auto laterKeys = later.until("b");
    ASSERT_FALSE(laterKeys.empty());
    EXPECT_EQ(laterKeys.back(), (platform::KeyEvent{.key = "b"}));
    EXPECT_EQ(seen.now().size(), 1u);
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
    SeenKeys seen;
    auto token = monitor.addGlobalMonitorForKeyDown(seen.handler());
    keyboard.tap("a");
    keyboard.release("Shift_L");
    // Every key of the chord is up before the monitor can have handled its presses.
    keyboard.chord({"Control_L", "Alt_L"}, "F9");
    keyboard.tap("b");

    const std::vector<platform::KeyEvent> expected{
        {.key = "a", .modifiers = ModifierFlags::shift},
        {.key = "Control_L"},
        {.key = "Alt_L", .modifiers = ModifierFlags::control},
        {.key = "F9", .modifiers = ModifierFlags::control | ModifierFlags::alt},
        {.key = "b"},
    };
    EXPECT_EQ(seen.until("b"), expected);
}
