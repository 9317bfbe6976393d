/*
 * Checks how a registry ties a named hotkey to a key combination, its handlers and the user's
 * saved choice. An in-memory grabber takes the place of the real one: push and release act as the
 * user, grabbed lists what is held, and heldElsewhere makes a combination unavailable. The
 * handlers log into a list, and the settings store shows what was saved. Each registry ends before
 * the grabber and the store it works with.
 */
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Hotkey/HotkeyError.hpp"
#include "Platform/Hotkey/HotkeyRegistry.hpp"
#include "Platform/Hotkey/InMemoryHotkeyGrabber.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::HotkeyName;
using platform::KeyboardShortcut;
using platform::ModifierFlags;

namespace {

const KeyboardShortcut superPeriod{"period", ModifierFlags::super};
const KeyboardShortcut controlSpace{"space", ModifierFlags::control};
// The name is also the settings key, and the second value is the shortcut used when no valid one
// is stored.
const HotkeyName dictation{"dictation", superPeriod};

class HotkeyRegistryTests : public ::testing::Test {
protected:
    // Handlers that log "down" and "up".
    void attach(platform::HotkeyRegistry& registry)
    {
        // Capturing this is possible because the registries are local to the tests and so end
        // before the fixture.
        registry.onKeyDown(dictation, [this] { events.push_back("down"); });
        registry.onKeyUp(dictation, [this] { events.push_back("up"); });
    }

    platform::TemporaryDirectory folder{"hotkey"};
    // Declared after folder, because members are built in order of declaration and this one needs
    // the path.
    platform::UserDefaults defaults{folder.path(), "standard"};
    platform::InMemoryHotkeyGrabber grabber;
    std::vector<std::string> events;
};

} // namespace

TEST_F(HotkeyRegistryTests, GrabsTheDefaultOnFirstUseAndRunsTheHandlersOfEachPush)
{
    platform::HotkeyRegistry registry(grabber, defaults);
    // Building the registry grabs nothing yet; attaching handlers does.
    EXPECT_TRUE(grabber.grabbed().empty());
    attach(registry);
    EXPECT_EQ(grabber.grabbed(), (std::vector<KeyboardShortcut>{superPeriod}));
    EXPECT_EQ(registry.shortcut(dictation), superPeriod);

    grabber.push(superPeriod);
    grabber.release(superPeriod);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
    // Using the default does not save it.
    EXPECT_FALSE(defaults.contains("dictation"));
}

TEST_F(HotkeyRegistryTests, ARebindMovesTheGrabKeepsTheHandlersAndSurvivesARestart)
{
    {
        platform::HotkeyRegistry registry(grabber, defaults);
        attach(registry);
        registry.setShortcut(dictation, controlSpace);
        EXPECT_EQ(grabber.grabbed(), (std::vector<KeyboardShortcut>{controlSpace}));
        grabber.push(superPeriod); // no longer ours
        grabber.push(controlSpace);
        grabber.release(controlSpace);
        EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
        EXPECT_EQ(defaults.string("dictation"), "Control+space");
    }
    // Destroying the registry must release its grab, while the saved choice stays for the next one
    // to load.
    EXPECT_TRUE(grabber.grabbed().empty());

    platform::HotkeyRegistry restarted(grabber, defaults);
    attach(restarted);
    EXPECT_EQ(restarted.shortcut(dictation), controlSpace);
    EXPECT_EQ(grabber.grabbed(), (std::vector<KeyboardShortcut>{controlSpace}));
}

TEST_F(HotkeyRegistryTests, ACombinationHeldElsewhereIsAClearErrorAndThePreviousOneStays)
{
    grabber.heldElsewhere = {controlSpace};
    platform::HotkeyRegistry registry(grabber, defaults);
    attach(registry);
    // A failed rebind must change nothing: the old combination stays grabbed and reported, and the
    // refused one is not saved.
    EXPECT_THROW(registry.setShortcut(dictation, controlSpace), platform::HotkeyError);
    EXPECT_EQ(grabber.grabbed(), (std::vector<KeyboardShortcut>{superPeriod}));
    EXPECT_EQ(registry.shortcut(dictation), superPeriod);
    EXPECT_FALSE(defaults.contains("dictation"));
}

TEST_F(HotkeyRegistryTests, AStartupConflictIsReportedAndARebindThenWorksWithTheSameHandlers)
{
    grabber.heldElsewhere = {superPeriod};
    platform::HotkeyRegistry registry(grabber, defaults);
    attach(registry);
    // Attaching handlers does not throw on a conflict, unlike setShortcut; the error is kept for
    // the caller to ask for.
    ASSERT_TRUE(registry.registrationError(dictation));
    // The message names the key by its label, "Super+.", not by the key name period.
    EXPECT_NE(registry.registrationError(dictation)->find("Super+."), std::string::npos);

    registry.setShortcut(dictation, controlSpace);
    EXPECT_FALSE(registry.registrationError(dictation));
    grabber.push(controlSpace);
    grabber.release(controlSpace);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
}

TEST_F(HotkeyRegistryTests, ARebindDuringAPushStillEndsThatPush)
{
    platform::HotkeyRegistry registry(grabber, defaults);
    attach(registry);
    grabber.push(superPeriod);
    // The key is still down and no release is played, so the rebind itself must deliver the "up";
    // without it the push would stay open.
    registry.setShortcut(dictation, controlSpace);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
}

TEST_F(HotkeyRegistryTests, AStoredTextThatIsNoShortcutFallsBackToTheDefault)
{
    // This text has an unknown modifier and no key, so it cannot be parsed.
    defaults.set("dictation", "Hyper+");
    platform::HotkeyRegistry registry(grabber, defaults);
    attach(registry);
    EXPECT_EQ(registry.shortcut(dictation), superPeriod);
    EXPECT_EQ(grabber.grabbed(), (std::vector<KeyboardShortcut>{superPeriod}));
}
