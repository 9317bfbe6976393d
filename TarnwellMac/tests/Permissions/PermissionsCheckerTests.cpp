#include "CheckerFixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwell::test {
namespace {

TEST(PermissionsCheckerTest, TheDesktopsAnswersBecomeTheThreeStates)
{
    using P = PermissionStatus;
    const struct {
        const char* reason;
        MicStatus microphone;
        bool busAnswers;
        bool canPost;
        bool monitorInstalls;
        P mic, accessibility, input;
        bool missing;
    } cases[] = {
        {"everything given", MicStatus::authorized, true, true, true, P::granted, P::granted, P::granted, false},
        {"a fresh installation has not asked for the microphone", MicStatus::notDetermined, true, true, true,
         P::notDetermined, P::granted, P::granted, true},
        {"a microphone blocked by policy", MicStatus::restricted, true, true, true, P::restricted, P::granted,
         P::granted, true},
        {"the sound server refuses capture", MicStatus::denied, true, true, true, P::denied, P::granted, P::granted,
         true},
        {"no accessibility bus reads as denied, never as not determined", MicStatus::authorized, false, true, true,
         P::granted, P::denied, P::granted, true},
        {"the bus answers but keystrokes cannot be posted", MicStatus::authorized, true, false, true, P::granted,
         P::denied, P::granted, true},
        {"only input monitoring missing still counts", MicStatus::authorized, true, true, false, P::granted, P::granted,
         P::denied, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        CheckerFixture f;
        f.microphone.current = c.microphone;
        f.accessibility.trusted = c.busAnswers;
        f.keys.permitted = c.canPost;
        f.monitor.installable = c.monitorInstalls;

        const auto checker = f.make();
        f.main.runUntilIdle();

        EXPECT_EQ(checker->microphoneStatus.get(), c.mic);
        EXPECT_EQ(checker->accessibilityStatus.get(), c.accessibility);
        EXPECT_EQ(checker->inputMonitoringStatus.get(), c.input);
        EXPECT_EQ(checker->anyMissing(), c.missing);
        EXPECT_FALSE(checker->userDismissedThisSession);
        // The input-monitoring probe leaves no observer behind.
        EXPECT_EQ(f.monitor.installedMonitors(), 0u);
    }
}

// The accessibility bus is asked off the main thread (a silent one holds its answer for minutes):
// until it answers the state says so, and each answer shows as it comes.
TEST(PermissionsCheckerTest, AccessibilityIsNotKnownUntilTheBusAnswersAndEachAnswerShowsAsItComes)
{
    CheckerFixture f;
    f.accessibility.holdAnswers = true;
    const auto checker = f.make();
    f.main.runUntilIdle();
    EXPECT_EQ(checker->accessibilityStatus.get(), PermissionStatus::notKnownYet);
    EXPECT_TRUE(checker->anyMissing());

    f.accessibility.answerHeld();
    f.main.runUntilIdle();
    EXPECT_EQ(checker->accessibilityStatus.get(), PermissionStatus::granted);

    // A later read shows the last answer until the bus gives a fresh one.
    f.accessibility.trusted = false;
    f.activate();
    EXPECT_EQ(checker->accessibilityStatus.get(), PermissionStatus::granted);
    f.accessibility.answerHeld();
    f.main.runUntilIdle();
    EXPECT_EQ(checker->accessibilityStatus.get(), PermissionStatus::denied);

    // The button's settings open only once the bus has said that accessibility is still missing.
    checker->requestAccessibility();
    f.main.runUntilIdle();
    EXPECT_TRUE(f.settings.opened.empty());
    f.accessibility.answerHeld();
    f.main.runUntilIdle();
    EXPECT_EQ(f.settings.opened, (std::vector<std::string>{std::string(PermissionsChecker::accessibilitySettingsURL)}));
}

// A bus, launcher or registry that did not answer within its bound (hung, stopped, a login still
// starting it) refused nothing: the state says so, and the next answer replaces it.
TEST(PermissionsCheckerTest, AnAccessibilityBusThatDidNotAnswerReadsAsNotAnsweringNeverAsDenied)
{
    const struct {
        const char* why;
        bool canPost;
        PermissionStatus shown;
    } cases[] = {
        {"the bus part is unknown, and no settings mend a hung bus", true, PermissionStatus::busNotAnswering},
        {"keystrokes the desktop does not let us post are refused whatever the bus says", false,
         PermissionStatus::denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        CheckerFixture f;
        f.accessibility.trusted = false;
        f.accessibility.busSilent = true;
        f.keys.permitted = c.canPost;
        const auto checker = f.make();
        f.main.runUntilIdle();
        EXPECT_EQ(checker->accessibilityStatus.get(), c.shown);
        EXPECT_TRUE(checker->anyMissing());

        // Once the bus answers, the next activation reads it.
        f.accessibility.busSilent = false;
        f.accessibility.trusted = true;
        f.activate();
        EXPECT_EQ(checker->accessibilityStatus.get(), c.canPost ? PermissionStatus::granted : PermissionStatus::denied);
    }
}

TEST(PermissionsCheckerTest, AnUnknownMicrophoneAnswerReadsAsNotDetermined)
{
    const struct {
        MicStatus status;
        PermissionStatus shown;
        const char* reason;
    } cases[] = {
        {MicStatus::notDetermined, PermissionStatus::notDetermined, "never asked"},
        {MicStatus::restricted, PermissionStatus::restricted, "policy"},
        {MicStatus::denied, PermissionStatus::denied, "refused"},
        {MicStatus::authorized, PermissionStatus::granted, "given"},
        {MicStatus::unavailable, PermissionStatus::unavailable, "no sound server answered: nothing to give"},
        {static_cast<MicStatus>(7), PermissionStatus::notDetermined, "a value the checker does not know"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(PermissionsChecker::fromMicrophone(c.status), c.shown);
    }
}

TEST(PermissionsCheckerTest, EveryActivationRepublishesOnEveryLivingChecker)
{
    CheckerFixture f;
    f.microphone.current = MicStatus::denied;
    const auto settingsWindow = f.make();
    auto mainWindow = f.make();
    f.main.runUntilIdle(); // the bus's first answers
    int published = 0;
    auto subscription = settingsWindow->accessibilityStatus.subscribe([&](const PermissionStatus&) { ++published; });

    f.microphone.current = MicStatus::authorized;
    f.accessibility.trusted = false;
    f.activate();

    for (const auto& checker : {settingsWindow, mainWindow}) {
        EXPECT_EQ(checker->microphoneStatus.get(), PermissionStatus::granted);
        EXPECT_EQ(checker->accessibilityStatus.get(), PermissionStatus::denied);
    }
    // Assigned on every re-check, also when nothing changed: the last answer at once, then the bus's.
    f.activate();
    EXPECT_EQ(published, 4);

    // A checker that is gone is simply not re-checked.
    mainWindow.reset();
    f.microphone.current = MicStatus::denied;
    f.activate();
    EXPECT_EQ(settingsWindow->microphoneStatus.get(), PermissionStatus::denied);
}

TEST(PermissionsCheckerTest, TheAnswerToTheMicrophoneRequestShowsOnTheCheckerThatAsked)
{
    CheckerFixture f;
    const auto asking = f.make();
    const auto other = f.make();
    f.microphone.answer = MicStatus::authorized;

    asking->requestMicrophone();
    f.main.runUntilIdle();

    EXPECT_EQ(f.microphone.requests, 1);
    EXPECT_EQ(asking->microphoneStatus.get(), PermissionStatus::granted);
    EXPECT_EQ(other->microphoneStatus.get(), PermissionStatus::notDetermined);
    f.activate();
    EXPECT_EQ(other->microphoneStatus.get(), PermissionStatus::granted);

    // Asking and then going away before the answer: nothing to update, nothing breaks.
    auto leaving = f.make();
    leaving->requestMicrophone();
    leaving.reset();
    f.main.runUntilIdle();
    EXPECT_EQ(f.microphone.requests, 2);
}

// The application ends while the accessibility bus holds the answer to an activation's re-check
// (a stopped launcher, bounded at seconds): going, the checker cancels the question, so the answer
// that comes later resumes nothing.
TEST(PermissionsCheckerTest, AReCheckWaitingForTheBusEndsWithItsChecker)
{
    CheckerFixture f;
    auto checker = f.make();
    f.main.runUntilIdle();
    f.accessibility.holdAnswers = true;
    f.activate();
    ASSERT_EQ(checker->accessibilityStatus.get(), PermissionStatus::granted) << "the last answer, until the bus's";

    checker.reset();

    EXPECT_EQ(f.accessibility.answerHeld(), 0) << "the re-check still waited for the bus after its checker went";
}

TEST(PermissionsCheckerTest, EachPermissionOpensItsOwnSettingsLink)
{
    CheckerFixture f;
    const auto checker = f.make();
    checker->openMicrophoneSettings();
    checker->openAccessibilitySettings();
    checker->openInputMonitoringSettings();
    const std::vector<std::string> expected = {
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
        "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent",
    };
    EXPECT_EQ(f.settings.opened, expected);
}

// Only the row's button switches the desktop's accessibility on; when that is not enough, the
// desktop's settings open.
TEST(PermissionsCheckerTest, TheAccessibilityButtonSwitchesAccessibilityOnBeforeOpeningSettings)
{
    struct Case {
        const char* why;
        bool trustedOnRequest;
        bool busSilentOnRequest;
        std::size_t settingsOpened;
    };
    const Case cases[] = {
        {"switching it on was enough", true, false, 0},
        {"still missing: the desktop's settings open", false, false, 1},
        {"the bus did not answer: its settings cannot mend that", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CheckerFixture f;
        f.accessibility.trusted = false;
        const auto checker = f.make();
        EXPECT_EQ(f.accessibility.trustRequests, 0) << "making the checker switches nothing on";
        f.accessibility.trusted = c.trustedOnRequest;
        f.accessibility.busSilent = c.busSilentOnRequest;
        checker->requestAccessibility();
        f.main.runUntilIdle();
        EXPECT_EQ(f.accessibility.trustRequests, 1);
        EXPECT_EQ(checker->accessibilityStatus.get() == PermissionStatus::granted, c.trustedOnRequest);
        EXPECT_EQ(f.settings.opened.size(), c.settingsOpened);
    }
}

} // namespace
} // namespace tarnwell::test
