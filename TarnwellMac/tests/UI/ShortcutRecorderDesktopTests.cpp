// The recorder on a real X display: XTest plays the user's keyboard. No Qt here: the X headers'
// macros and Qt's headers do not mix.
#include "TestSupport/Desktop/AwaitedEvents.hpp"
#include "TestSupport/Desktop/DesktopSession.hpp"
#include "TestSupport/Desktop/XTestKeyboard.hpp"

#include "Platform/AppKit/X11KeyEventMonitor.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Hotkey/HotkeyError.hpp"
#include "Platform/Hotkey/X11HotkeyGrabber.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "TarnwellMac/App/DictationHotkey.hpp"
#include "TarnwellMac/UI/Settings/ShortcutRecorderModel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwell::test {
namespace {

using desktop_test::XTestKeyboard;
using platform::KeyboardShortcut;
using platform::ModifierFlags;

constexpr std::chrono::milliseconds probeLimit{200};

using Events = desktop_test::AwaitedEvents<std::string>;

struct DesktopRecorder {
    explicit DesktopRecorder(const std::string& display) : grabber(display), registry(grabber, defaults), keys(display)
    {
        registry.onKeyDown(dictationHotkey, [this] { pushes.add("down"); });
        registry.onKeyUp(dictationHotkey, [this] { pushes.add("up"); });
    }

    // Records the chord: the recorder's key monitor sees it first, then ours, then the recorder's
    // press waits on the main executor. The chord is let go at once: the monitor takes the
    // modifiers from the key events in their order, not from the state when it handles them.
    void record(const std::vector<const char*>& modifiers, const char* key, XTestKeyboard& keyboard)
    {
        model.startRecording();
        ASSERT_TRUE(model.isRecording.get());
        Events seen;
        const auto token =
            keys.addGlobalMonitorForKeyDown([&seen](const platform::KeyEvent& event) { seen.add(event.key); });
        // The monitor's selection reaches the server on its own connection, maybe after our keys:
        // tap a lone Shift, which the recorder waits past, until the monitor sees keys.
        bool listening = false;
        for (int attempt = 0; attempt < 50 && !listening; ++attempt) {
            keyboard.chord({}, "Shift_L");
            listening = seen.waitFor("Shift_L", probeLimit);
        }
        ASSERT_TRUE(listening);
        keyboard.chord(modifiers, key);
        ASSERT_TRUE(seen.waitFor(key));
        token.remove();
        main.runUntilIdle();
    }

    platform::TemporaryDirectory folder{"recorder"};
    platform::UserDefaults defaults{folder.path(), "standard"};
    platform::ManualExecutor main;
    platform::X11HotkeyGrabber grabber;
    platform::HotkeyRegistry registry;
    platform::X11KeyEventMonitor keys;
    ShortcutRecorderModel model{main, registry, keys, dictationHotkey};
    Events pushes;
};

// Whether another client could take the combination now, that is whether nobody holds it.
bool freeOnTheDisplay(const std::string& display, const KeyboardShortcut& shortcut)
{
    platform::X11HotkeyGrabber other(display);
    try {
        other.ungrab(other.grab(shortcut));
        return true;
    } catch (const platform::HotkeyError&) {
        return false;
    }
}

TEST(ShortcutRecorderDesktopTest, TheRecordedCombinationIsGrabbedAtOnceAndPushToTalkFollowsIt)
{
    TARNWELL_START_DESKTOP(desktop, {});
    DesktopRecorder recorder(desktop->display());
    XTestKeyboard keyboard(desktop->display());
    ASSERT_FALSE(freeOnTheDisplay(desktop->display(), dictationHotkey.defaultShortcut));

    recorder.record({"Control_L", "Alt_L"}, "space", keyboard);

    EXPECT_FALSE(recorder.model.isRecording.get());
    EXPECT_EQ(recorder.model.shown.get(), "Control+Alt+Space");
    EXPECT_EQ(recorder.model.refusal.get(), "");
    EXPECT_EQ(recorder.defaults.string("dictation"), "Control+Alt+space");
    // The old combination is let go; holding the new one is push-to-talk at once.
    EXPECT_TRUE(freeOnTheDisplay(desktop->display(), dictationHotkey.defaultShortcut));
    keyboard.chord({"Control_L", "Alt_L"}, "space");
    ASSERT_TRUE(recorder.pushes.waitFor("up"));
    EXPECT_EQ(recorder.pushes.all(), (std::vector<std::string>{"down", "up"}));
}

TEST(ShortcutRecorderDesktopTest, ACombinationAnotherClientHoldsIsRefusedAndTheOldOneStays)
{
    TARNWELL_START_DESKTOP(desktop, {});
    XTestKeyboard keyboard(desktop->display());
    XTestKeyboard holder(desktop->display());
    XGrabKey(holder.display(), XKeysymToKeycode(holder.display(), XStringToKeysym("F7")), ControlMask,
             DefaultRootWindow(holder.display()), False, GrabModeAsync, GrabModeAsync);
    XSync(holder.display(), False);
    DesktopRecorder recorder(desktop->display());

    recorder.record({"Control_L"}, "F7", keyboard);

    EXPECT_FALSE(recorder.model.isRecording.get());
    EXPECT_EQ(recorder.model.refusal.get(), "Control+F7 is already taken by another application");
    EXPECT_EQ(recorder.model.shown.get(), "Super+.");
    EXPECT_EQ(recorder.defaults.string("dictation"), std::nullopt);
    EXPECT_FALSE(freeOnTheDisplay(desktop->display(), dictationHotkey.defaultShortcut));
}

} // namespace
} // namespace tarnwell::test
