/*
 * Drives global hotkeys through a real X server: each test starts a desktop, puts a registry on
 * top of an X11 grabber, and sends synthetic key events from a second connection. The registry's
 * callbacks land in a locked event list, and the test waits on that list before comparing the
 * order of downs and ups. Objects are built from the desktop upwards, and handlers are attached
 * before the first key is pressed, since a push made earlier would not be recorded. Settings live
 * in a temporary folder, so a rebind touches no real preferences.
 */
#include "TestSupport/Desktop/DesktopSession.hpp"
#include "TestSupport/Desktop/XTestKeyboard.hpp"

#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Hotkey/HotkeyError.hpp"
#include "Platform/Hotkey/HotkeyRegistry.hpp"
#include "Platform/Hotkey/X11HotkeyGrabber.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using desktop_test::XTestKeyboard;
using platform::HotkeyName;
using platform::KeyboardShortcut;
using platform::ModifierFlags;

namespace {

// The name doubles as the key under which a changed shortcut is stored; the last test reads it
// back from the defaults.
const HotkeyName dictation{"dictation", {"period", ModifierFlags::super}};

// The pushes the registry reports, awaited with a bound.
class Pushes {
public:
    // The handlers capture this object, so it has to outlive the registry that calls them. As a
    // fixture member it does: the registries are locals of the test bodies.
    void attach(platform::HotkeyRegistry& registry)
    {
        registry.onKeyDown(dictation, [this] { add("down"); });
        registry.onKeyUp(dictation, [this] { add("up"); });
    }
    // Waits until `count` events arrived (or the bound passed) and returns them.
    std::vector<std::string> waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        // When the bound passes, the events so far are still returned, so a missing up shows as a
        // shorter list in the comparison instead of a hang.
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= count; });
        return events_;
    }

private:
    void add(std::string event)
    {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

class X11HotkeyTests : public ::testing::Test {
protected:
    platform::TemporaryDirectory folder{"hotkey"};
    // Built from the folder's path, so it must stay declared after the folder.
    platform::UserDefaults defaults{folder.path(), "standard"};
    Pushes pushes;
};

} // namespace

TEST_F(X11HotkeyTests, WithNumLockOnEachPushGivesOneDownAndOneUp)
{
    TARNWELL_START_DESKTOP(desktop, {});
    platform::X11HotkeyGrabber grabber(desktop->display());
    platform::HotkeyRegistry registry(grabber, defaults);
    pushes.attach(registry);
    ASSERT_FALSE(registry.registrationError(dictation));

    XTestKeyboard keyboard(desktop->display());
    // X reports Num Lock as a modifier bit in key events and matches a passive grab on the exact
    // modifiers, so a grab of Super alone would miss this push.
    keyboard.tap("Num_Lock");
    ASSERT_TRUE(keyboard.numLockOn());
    keyboard.press("Super_L");
    keyboard.press("period");
    // The X server drops XTEST presses of a key that is already down and auto-repeats none here,
    // so the repeats of a held key are covered by HotkeyPushTracker's tests.
    keyboard.release("period");
    keyboard.release("Super_L");
    // A second push after the first: the next down proves the up really ended it.
    keyboard.press("Super_L");
    keyboard.tap("period");
    keyboard.release("Super_L");
    EXPECT_EQ(pushes.waitFor(4), (std::vector<std::string>{"down", "up", "down", "up"}));
}

TEST_F(X11HotkeyTests, ReleasingTheModifierFirstEndsThePushWithCapsLockOn)
{
    TARNWELL_START_DESKTOP(desktop, {});
    platform::X11HotkeyGrabber grabber(desktop->display());
    platform::HotkeyRegistry registry(grabber, defaults);
    pushes.attach(registry);

    XTestKeyboard keyboard(desktop->display());
    keyboard.tap("Caps_Lock");
    keyboard.press("Super_L");
    keyboard.press("period");
    keyboard.release("Super_L"); // the push ends here, before the key's own release
    keyboard.release("period");
    // This tap switches the lock off again, so the second push checks the same shortcut without
    // the extra modifier bit.
    keyboard.tap("Caps_Lock");
    keyboard.press("Super_L");
    keyboard.tap("period");
    keyboard.release("Super_L");
    EXPECT_EQ(pushes.waitFor(4), (std::vector<std::string>{"down", "up", "down", "up"}));
}

TEST_F(X11HotkeyTests, ACombinationAnotherClientHoldsIsAClearErrorAndARebindWorksAtOnce)
{
    TARNWELL_START_DESKTOP(desktop, {});
    XTestKeyboard other(desktop->display());
    const KeyCode period = XKeysymToKeycode(other.display(), XStringToKeysym("period"));
    XGrabKey(other.display(), period, Mod4Mask, DefaultRootWindow(other.display()), False, GrabModeAsync,
             GrabModeAsync);
    // Requests on two connections have no order between them; the round trip makes sure the server
    // holds this grab before the grabber asks for the same combination.
    XSync(other.display(), False);

    platform::X11HotkeyGrabber grabber(desktop->display());
    EXPECT_THROW(
        {
            try {
                grabber.grab({"period", ModifierFlags::super});
            } catch (const platform::HotkeyError& error) {
                EXPECT_STREQ(error.what(), "Super+. is already taken by another application");
                // Thrown again so that the outer check still sees the exception's type; the inner
                // handler only compares the text.
                throw;
            }
        },
        platform::HotkeyError);
    EXPECT_THROW(grabber.grab({"NoSuchKey", ModifierFlags::none}), platform::HotkeyError);

    platform::HotkeyRegistry registry(grabber, defaults);
    pushes.attach(registry);
    // Unlike a direct grab, the registry keeps the failure as a state to ask for, and the handlers
    // attached above serve the new shortcut without being attached again.
    ASSERT_TRUE(registry.registrationError(dictation));
    registry.setShortcut(dictation, {"space", ModifierFlags::control | ModifierFlags::alt});

    XTestKeyboard keyboard(desktop->display());
    keyboard.press("Control_L");
    keyboard.press("Alt_L");
    keyboard.tap("space");
    keyboard.release("Alt_L");
    keyboard.release("Control_L");
    EXPECT_EQ(pushes.waitFor(2), (std::vector<std::string>{"down", "up"}));
    EXPECT_EQ(defaults.string("dictation"), "Control+Alt+space");
}
