#include "TestSupport/Desktop/AwaitedEvents.hpp"
#include "TestSupport/Desktop/DesktopSession.hpp"
#include "TestSupport/Desktop/XTestKeyboard.hpp"

#include "Platform/AppKit/X11KeyEventMonitor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using SeenKeys = desktop_test::AwaitedEvents<platform::KeyEvent>;

// The handler that keeps each key press in `seen`.
platform::KeyEventMonitor::Handler into(SeenKeys& seen)
{
    return [&seen](const platform::KeyEvent& key) { seen.add(key); };
}

// The keys seen once `key` is among them, or after the bound.
std::vector<platform::KeyEvent> until(SeenKeys& seen, const std::string& key)
{
    seen.waitUntil([&](const platform::KeyEvent& arrived) { return arrived.key == key; });
    return seen.all();
}

} // namespace

TEST(X11KeyEventMonitorTests, SeesKeyPressesInEveryWindowUntilRemoved)
{
    TARNWELL_START_DESKTOP(desktop, {});
    platform::X11KeyEventMonitor monitor(desktop->display());
    SeenKeys seen;
    auto token = monitor.addGlobalMonitorForKeyDown(into(seen));

    desktop_test::XTestKeyboard keyboard(desktop->display());
    ASSERT_NE(keyboard.display(), nullptr);
    keyboard.tap("Escape");
    EXPECT_EQ(until(seen, "Escape"), (std::vector<platform::KeyEvent>{{.key = "Escape"}}));

    token.remove();
    keyboard.tap("Escape");
    keyboard.tap("a");
    // A second monitor sees what follows: once it has "b", the keys before it have been handled
    // too, without the removed monitor.
    SeenKeys later;
    auto second = monitor.addGlobalMonitorForKeyDown(into(later));
    keyboard.tap("b");
    const auto laterKeys = until(later, "b");
    ASSERT_FALSE(laterKeys.empty());
    EXPECT_EQ(laterKeys.back(), (platform::KeyEvent{.key = "b"}));
    EXPECT_EQ(seen.all().size(), 1u);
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
    auto token = monitor.addGlobalMonitorForKeyDown(into(seen));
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
    EXPECT_EQ(until(seen, "b"), expected);
}
