/*
 * Drives the permissions view offscreen against a fake source of permission states and checks what
 * a user would see and which calls reach the source. Each test builds a PermissionsScreen, which
 * chains source, model and view, then changes a state or clicks a button and reads the widgets
 * back by object name. No test runs the event loop between a change and its check, so a new state
 * has to reach the model and the widgets before the assignment or click returns.
 */
#include "FakePermissionsSource.hpp"
#include "OffscreenApplication.hpp"
#include "Screenshot.hpp"

#include "TarnwellMac/UI/Settings/PermissionsView.hpp"
#include "TarnwellMac/UI/Settings/SettingsScreenLayout.hpp"
#include "TarnwellMac/UI/Settings/StatusIndicator.hpp"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using enum PermissionStatus;

// Members are initialised in declaration order, and that order matters: the application must exist
// before any widget, `shared` before the reference taken from it, and the model before the view
// built on it. Destruction runs backwards, so the view goes before its model.
struct PermissionsScreen {
    QApplication& application = offscreenApplication();
    std::shared_ptr<FakePermissionsSource> shared;
    // Refers to the object `shared` owns, so tests can change states and read the recorded calls
    // while the model holds the same source.
    FakePermissionsSource& checker;
    PermissionsViewModel model;
    PermissionsView view;

    // The hotkey text given to the model here is the one the Input Monitoring subtitle must
    // repeat. An empty `onDismiss` stands for the settings tab, a filled one for the sheet with a
    // close button.
    PermissionsScreen(PermissionStatus microphone, PermissionStatus accessibility, PermissionStatus inputMonitoring,
                      std::function<void()> onDismiss = {})
        : shared(std::make_shared<FakePermissionsSource>(microphone, accessibility, inputMonitoring)),
          checker(*shared),
          model(shared, "Super+.", std::move(onDismiss)),
          view(model)
    {
    }

    // A row's object name is its English title, for example "Input Monitoring"; the name is added
    // to the failure message so that a loop over rows shows which one was not found.
    QWidget& row(const char* name)
    {
        auto* found = view.findChild<QWidget*>(name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }
    QString statusLabel(const char* name) { return row(name).findChild<QLabel*>("statusLabel")->text(); }
    // The cast is to a reference, so a widget of another type under this name throws std::bad_cast
    // instead of giving a meaningless colour.
    StateColour statusColour(const char* name)
    {
        return dynamic_cast<StatusIndicator&>(*row(name).findChild<QWidget*>("statusIndicator")).colour();
    }
    // Asks whether the button would show if the view did. isVisible() would also need the view
    // itself to be on screen, which most of these checks do not arrange.
    bool buttonShown(const char* rowName, const char* button)
    {
        return row(rowName).findChild<QPushButton*>(button)->isVisibleTo(&view);
    }
    // click() emits the signal before it returns but does nothing on a disabled button. It does
    // work on a hidden one, so visibility needs its own check through buttonShown().
    void press(const char* rowName, const char* button) { row(rowName).findChild<QPushButton*>(button)->click(); }
    QString iconStyle(const char* name) { return row(name).findChild<QLabel*>("icon")->styleSheet(); }
    QString footer() { return view.findChild<QLabel*>("footer")->text(); }
};

TEST(PermissionsViewTest, EachStateShowsItsLabelColourAndButton)
{
    struct Case {
        const char* why;
        PermissionStatus status;
        QString label;
        StateColour colour;
        bool grant;
        bool openSettings;
    };
    // No state offers both buttons: only notDetermined can be granted in place, and only denied
    // and restricted lead to the settings.
    const Case cases[] = {
        {"a granted permission needs nothing more", granted, "Granted", StateColour::green, false, false},
        {"a refusal can only be undone in the settings", denied, "Denied", StateColour::red, false, true},
        {"never asked: the desktop can still be asked", notDetermined, "Not set", StateColour::secondary, true, false},
        {"blocked by policy: only the settings can help", restricted, "Restricted", StateColour::orange, false, true},
        {"no sound server answers: nothing to grant or set until it is back", unavailable, "Sound server not answering",
         StateColour::orange, false, false},
        {"the desktop is still being asked: nothing to press until it answers", notKnownYet, "Not known yet",
         StateColour::secondary, false, false},
        {"the accessibility bus did not answer: nothing refused, and no settings mend it", busNotAnswering,
         "Accessibility bus not answering", StateColour::orange, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // All three rows get the same state, so seven cases cover 21 rows and a row that treats a
        // state differently fails under its own name. A new screen for each case keeps earlier
        // states out.
        PermissionsScreen screen(c.status, c.status, c.status);
        for (const char* row : {"Microphone", "Accessibility", "Input Monitoring"}) {
            EXPECT_EQ(screen.statusLabel(row), c.label) << row;
            EXPECT_EQ(screen.statusColour(row), c.colour) << row;
            EXPECT_EQ(screen.buttonShown(row, "grantButton"), c.grant) << row;
            EXPECT_EQ(screen.buttonShown(row, "openSettingsButton"), c.openSettings) << row;
            // The row's icon is blue only once the permission is given.
            EXPECT_EQ(screen.iconStyle(row).contains(SettingsScreenLayout::colourName(StateColour::blue)),
                      c.status == granted)
                << row;
        }
    }
}

TEST(PermissionsViewTest, AllGrantedShowsTheReadyFooterAndAnyMissingOneTheHint)
{
    PermissionsScreen screen(granted, granted, granted);
    saveScreenshot(screen.view, "permissions-all-granted");
    EXPECT_EQ(screen.footer(), "All permissions granted — Kestrane is ready.");
    EXPECT_FALSE(screen.model.anyMissing.get());

    // Input Monitoring counts like the other two; the footer follows each republished state.
    screen.checker.status(Permission::inputMonitoring) = notDetermined;
    // One missing permission out of three is enough to turn the flag and the footer, and granting
    // it again must turn both back.
    EXPECT_TRUE(screen.model.anyMissing.get());
    EXPECT_EQ(screen.footer(), "After granting a permission, return to Kestrane — the status updates automatically.");
    screen.checker.status(Permission::inputMonitoring) = granted;
    EXPECT_EQ(screen.footer(), "All permissions granted — Kestrane is ready.");
}

TEST(PermissionsViewTest, TheMicrophonePromptsAnswerTurnsItsRowWithoutLeavingTheScreen)
{
    PermissionsScreen screen(notDetermined, denied, notDetermined);
    saveScreenshot(screen.view, "permissions-fresh-install");
    // Set before the press, because the fake answers the request during the click and the row is
    // read straight afterwards.
    screen.checker.microphoneAnswer = granted;
    screen.press("Microphone", "grantButton");
    EXPECT_EQ(screen.statusLabel("Microphone"), "Granted");
    EXPECT_FALSE(screen.buttonShown("Microphone", "grantButton"));

    // Accessibility is never "Grant": an untrusted process reads denied and opens its settings.
    screen.press("Accessibility", "openSettingsButton");
    // Input Monitoring asks the desktop; its state changes only at the next activation.
    screen.press("Input Monitoring", "grantButton");
    // The request was made, as the call list below shows, yet the row keeps its old label because
    // asking alone does not change this state.
    EXPECT_EQ(screen.statusLabel("Input Monitoring"), "Not set");
    const std::vector<FakePermissionsSource::Call> expected = {{"request", Permission::microphone},
                                                               {"openSettings", Permission::accessibility},
                                                               {"request", Permission::inputMonitoring}};
    // Compares the whole list, so a missing call, an additional one or a different order fails
    // too.
    EXPECT_EQ(screen.checker.calls, expected);
}

TEST(PermissionsViewTest, TextsBadgeAndTheCloseButtonOnlyWithADismissAction)
{
    PermissionsScreen tab(restricted, granted, denied);
    EXPECT_EQ(tab.view.findChild<QLabel*>("title")->text(), "Permissions");
    EXPECT_EQ(tab.view.findChild<QLabel*>("subtitle")->text(), "Kestrane needs these to dictate and paste text.");
    // Without a dismiss action the button is not created at all, rather than created and hidden.
    EXPECT_EQ(tab.view.findChild<QPushButton*>("closeButton"), nullptr);
    const std::pair<const char*, QString> subtitles[] = {
        {"Microphone", "Required — captures audio for speech recognition."},
        {"Accessibility", "Needed for auto-paste (types Ctrl+V) and reading selected text."},
        {"Input Monitoring", "Needed for the global Super+. dictation hotkey."},
    };
    for (const auto& [row, subtitle] : subtitles) {
        EXPECT_EQ(tab.row(row).findChild<QLabel*>("subtitle")->text(), subtitle);
        // The badge exists only in the Microphone row. Wrapping the name in a string_view compares
        // characters; two plain `const char*` would compare addresses.
        EXPECT_EQ(tab.row(row).findChild<QLabel*>("requiredBadge") != nullptr, std::string_view(row) == "Microphone")
            << row;
    }
    saveScreenshot(tab.view, "permissions-restricted-denied");

    int dismissed = 0;
    // The action captures the counter by reference, so the counter is declared first and outlives
    // the sheet.
    PermissionsScreen sheet(granted, granted, granted, [&] { ++dismissed; });
    saveScreenshot(sheet.view, "permissions-sheet");
    sheet.view.findChild<QPushButton*>("closeButton")->click();
    EXPECT_EQ(dismissed, 1);
    // A granted row offers nothing to press.
    sheet.model.press(Permission::microphone);
    // The press went straight to the model because a granted row shows no button. An empty list
    // proves that neither it nor closing the sheet asked for anything or opened the settings.
    EXPECT_TRUE(sheet.checker.calls.empty());
}

} // namespace
} // namespace tarnwell::test
