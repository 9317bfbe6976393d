/*
 * Tests the shortcut recorder at two levels: its model over an in-memory grabber, key monitor and
 * settings store, then the Qt screen on top of that model. A key press goes from the monitor to
 * the model by way of a manual executor, so nothing is recorded until the test runs that executor.
 * An accepted combination changes the registry, which moves the grab and stores the choice; a
 * refused one leaves both alone and sets the model's refusal text. The handlers' "down" and "up"
 * entries show which combination push-to-talk really answers.
 */
#include "OffscreenApplication.hpp"
#include "Screenshot.hpp"

#include "Platform/AppKit/InMemoryKeyEventMonitor.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Hotkey/InMemoryHotkeyGrabber.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "TarnwellMac/App/DictationHotkey.hpp"
#include "TarnwellMac/UI/Settings/ShortcutsView.hpp"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using platform::KeyboardShortcut;
using platform::ModifierFlags;

const KeyboardShortcut controlAltSpace{"space", ModifierFlags::control | ModifierFlags::alt};
const KeyboardShortcut superPeriod = dictationHotkey.defaultShortcut;

// The recorder over the in-memory desktop, with push-to-talk's handlers attached as the dictation
// controller attaches them at start-up.
struct RecorderFixture {
    // The order of the members matters: the store lives in the folder, the registry refers to the
    // grabber and the store, and the model refers to the registry, executor and monitor.
    // Destruction runs in reverse, so the model goes first.
    platform::TemporaryDirectory folder{"shortcuts"};
    platform::UserDefaults defaults{folder.path(), "standard"};
    platform::ManualExecutor main;
    platform::InMemoryHotkeyGrabber grabber;
    platform::InMemoryKeyEventMonitor keys;
    // Held by pointer, like the model, so that a test can destroy and rebuild it over the same
    // grabber and store, which is how a restart is played.
    std::unique_ptr<platform::HotkeyRegistry> registry = std::make_unique<platform::HotkeyRegistry>(grabber, defaults);
    std::vector<std::string> pushes;
    std::unique_ptr<ShortcutRecorderModel> model;

    RecorderFixture()
    {
        // The handlers come before the model, as in the refused-at-start test, where the model
        // must show a refusal as soon as it is built.
        attachHandlers();
        model = std::make_unique<ShortcutRecorderModel>(main, *registry, keys, dictationHotkey);
    }
    // Handlers belong to one registry, so a test that replaces the registry must call this again.
    // They capture the fixture itself, which therefore has to stay where it was built.
    void attachHandlers()
    {
        registry->onKeyDown(dictationHotkey, [this] { pushes.push_back("down"); });
        registry->onKeyUp(dictationHotkey, [this] { pushes.push_back("up"); });
    }
    void type(std::string key, ModifierFlags modifiers = ModifierFlags::none)
    {
        keys.press({.key = std::move(key), .modifiers = modifiers});
        // Runs what the press queued; without this the model would still be recording when the
        // test looks. A test that wants the press left waiting calls keys.press() directly.
        main.runUntilIdle();
    }
    // Plays a whole hold and release. It adds "down" and "up" to pushes only if the registry has
    // this combination grabbed at that moment.
    void push(const KeyboardShortcut& shortcut)
    {
        grabber.push(shortcut);
        grabber.release(shortcut);
    }
};

TEST(ShortcutsViewTest, ARecordedCombinationMovesTheRunningHotkeyAtOnceAndIsKept)
{
    RecorderFixture f;
    EXPECT_EQ(f.model->shown.get(), "Super+.");

    f.model->startRecording();
    EXPECT_EQ(f.model->shown.get(), "Type shortcut…");
    // Modifiers alone are waited past; the regular key ends the recording.
    f.type("Control_L", ModifierFlags::control);
    f.type("Alt_L", ModifierFlags::control | ModifierFlags::alt);
    EXPECT_TRUE(f.model->isRecording.get());
    f.type("space", ModifierFlags::control | ModifierFlags::alt);
    EXPECT_FALSE(f.model->isRecording.get());
    EXPECT_EQ(f.model->shown.get(), "Control+Alt+Space");
    // The monitor is installed only for the recording, so none may be left once the regular key
    // has ended it.
    EXPECT_EQ(f.keys.installedMonitors(), 0u);

    // Push-to-talk answers the new combination, without a restart, and no longer the old one.
    f.push(superPeriod);
    f.push(controlAltSpace);
    // One pair from two pushes: had the old combination still answered, there would be four
    // entries.
    EXPECT_EQ(f.pushes, (std::vector<std::string>{"down", "up"}));
    EXPECT_EQ(f.grabber.grabbed(), (std::vector<KeyboardShortcut>{controlAltSpace}));

    // The choice survives a restart of the application.
    f.model.reset();
    // The new registry reads the same store, which is where it finds the recorded choice. It is
    // built before the assignment destroys the old one, and its handlers are attached only after
    // that.
    f.registry = std::make_unique<platform::HotkeyRegistry>(f.grabber, f.defaults);
    f.attachHandlers();
    EXPECT_EQ(f.registry->shortcut(dictationHotkey), controlAltSpace);
    EXPECT_EQ(f.grabber.grabbed(), (std::vector<KeyboardShortcut>{controlAltSpace}));
}

TEST(ShortcutsViewTest, RefusedCombinationsAndEscapeLeaveTheHotkeyInForce)
{
    struct Case {
        const char* why;
        std::string key;
        ModifierFlags modifiers;
        std::string refusal;
    };
    // The refusals come from two places: the first row's text is the grabber's, while the bare
    // keys are turned down by the model's own rule that a modifier is needed. Escape ends the
    // recording with no text at all.
    const Case cases[] = {
        {"another application holds it", "space", ModifierFlags::control | ModifierFlags::alt,
         "Control+Alt+Space is already grabbed by another application"},
        {"Escape alone ends recording without a change", "Escape", ModifierFlags::none, ""},
        {"a bare Return would be taken from every application", "Return", ModifierFlags::none,
         std::string(ShortcutRecorderModel::modifierMissing)},
        {"so would a bare letter", "d", ModifierFlags::none, std::string(ShortcutRecorderModel::modifierMissing)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh fixture for each row, so that neither pushes nor stored values carry over from
        // the row before.
        RecorderFixture f;
        f.grabber.heldElsewhere = {controlAltSpace};
        f.model->startRecording();
        f.type(c.key, c.modifiers);
        EXPECT_FALSE(f.model->isRecording.get());
        EXPECT_EQ(f.model->shown.get(), "Super+.");
        EXPECT_EQ(f.model->refusal.get(), c.refusal);
        f.push(superPeriod);
        EXPECT_EQ(f.pushes, (std::vector<std::string>{"down", "up"}));
        // Nothing was written, not even the default, so the hotkey in force is still the built-in
        // one.
        EXPECT_EQ(f.defaults.string(dictationHotkey.name), std::nullopt);
        // A new recording starts without the old refusal.
        f.model->startRecording();
        EXPECT_TRUE(f.model->refusal.get().empty());
    }
}

// The desktop refused the hotkey at start: the screen says so until another one is recorded.
TEST(ShortcutsViewTest, AHotkeyRefusedAtStartIsShownUntilANewOneIsRecorded)
{
    RecorderFixture f;
    f.model.reset();
    // The first registry has to let go of its grab before the combination is marked as held
    // elsewhere, and the model that refers to it has to go before the registry does.
    f.registry.reset();
    f.grabber.heldElsewhere = {superPeriod};
    f.registry = std::make_unique<platform::HotkeyRegistry>(f.grabber, f.defaults);
    f.attachHandlers();
    f.model = std::make_unique<ShortcutRecorderModel>(f.main, *f.registry, f.keys, dictationHotkey);
    // The text is the model's own "Super+. is not registered: " followed by the reason the grabber
    // gave.
    EXPECT_EQ(f.model->refusal.get(),
              "Super+. is not registered: Super+. is already grabbed by another application");

    f.model->startRecording();
    f.type("space", ModifierFlags::control | ModifierFlags::alt);
    EXPECT_TRUE(f.model->refusal.get().empty());
    // A second model over the same registry starts without a refusal too, so the failure is
    // cleared in the registry and not just in the first model's text.
    EXPECT_EQ(ShortcutRecorderModel(f.main, *f.registry, f.keys, dictationHotkey).refusal.get(), "");
}

TEST(ShortcutsViewTest, ADesktopThatHidesKeyPressesCannotRecord)
{
    RecorderFixture f;
    // With no monitor to be had, startRecording() gives up at once: the refusal is there without
    // any key typed or the executor run.
    f.keys.installable = false;
    f.model->startRecording();
    EXPECT_FALSE(f.model->isRecording.get());
    EXPECT_EQ(f.model->refusal.get(), "Key presses cannot be observed on this desktop");
    EXPECT_EQ(f.model->shown.get(), "Super+.");
}

TEST(ShortcutsViewTest, AKeyPressArrivingAfterTheScreenIsGoneIsDropped)
{
    RecorderFixture f;
    f.model->startRecording();
    // The press is on its way to the main executor when the screen goes.
    f.keys.press({.key = "space", .modifiers = ModifierFlags::control});
    f.model.reset();
    EXPECT_EQ(f.keys.installedMonitors(), 0u);
    // The count of one shows that the queued press did run and found the model gone. Had it been
    // applied, the shortcut would now be Control+Space.
    EXPECT_EQ(f.main.runUntilIdle(), 1u);
    EXPECT_EQ(f.registry->shortcut(dictationHotkey), superPeriod);
}

// The base is built first, so the model exists when the view takes it. The application is declared
// before the view because the view is a widget and needs one.
struct ScreenFixture : RecorderFixture {
    QApplication& application = offscreenApplication();
    ShortcutsView view{*model};

    // Children are found by object name; findChild() gives null for an unknown name, so renaming a
    // child in the view breaks these lookups.
    QPushButton& recorder() { return *view.findChild<QPushButton*>("recorder"); }
    QLabel& label(const char* name) { return *view.findChild<QLabel*>(name); }
};

TEST(ShortcutsViewTest, TheScreenShowsItsTextsTheRecorderAndWhyACombinationWasRefused)
{
    ScreenFixture s;
    EXPECT_EQ(s.label("title").text(), "Shortcuts");
    EXPECT_EQ(s.label("subtitle").text(), "Customise the global hotkeys used by Kestrane.");
    EXPECT_EQ(s.label("rowTitle").text(), "Recording shortcut");
    EXPECT_EQ(s.label("rowSubtitle").text(), "Hold to record, release to stop (push-to-talk).");
    EXPECT_EQ(s.label("tip").text(),
              "Tip: include a regular key (not just modifiers) so key-release reliably stops recording.");
    EXPECT_EQ(s.label("footer").text(), "Changes take effect immediately — no restart needed.");
    EXPECT_EQ(s.recorder().text(), "Super+.");
    // The view itself is never shown here, so isVisible() would be false for every child.
    // isVisibleTo() asks whether the label would appear if the view did.
    EXPECT_FALSE(s.label("refusal").isVisibleTo(&s.view));
    saveScreenshot(s.view, "shortcuts");

    // While recording, the control shows the prompt.
    s.recorder().click();
    EXPECT_EQ(s.recorder().text(), "Type shortcut…");
    EXPECT_TRUE(s.model->isRecording.get());
    saveScreenshot(s.view, "shortcuts-recording");

    // Marked as held only once recording is under way, since the grab is tried when the key
    // arrives.
    s.grabber.heldElsewhere = {controlAltSpace};
    s.type("space", ModifierFlags::control | ModifierFlags::alt);
    EXPECT_EQ(s.recorder().text(), "Super+.");
    EXPECT_TRUE(s.label("refusal").isVisibleTo(&s.view));
    // Compares with the model because the wording itself is checked in the refusal table above.
    EXPECT_EQ(s.label("refusal").text(), QString::fromStdString(s.model->refusal.get()));
    saveScreenshot(s.view, "shortcuts-refused");

    // A second click ends a recording unchanged.
    s.recorder().click();
    // The click before this one started a new recording after the refusal; this one must end it
    // and take its monitor away.
    s.recorder().click();
    EXPECT_FALSE(s.model->isRecording.get());
    EXPECT_EQ(s.keys.installedMonitors(), 0u);
}

} // namespace
} // namespace tarnwell::test
