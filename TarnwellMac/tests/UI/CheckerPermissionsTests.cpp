// The dictation fixture first: Qt's keyword macros must not reach the logging headers.
#include "../App/DictationFixture.hpp"

#include "OffscreenApplication.hpp"

#include "Platform/AppKit/RecordingKeyEventPoster.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TarnwellMac/UI/Settings/CheckerPermissions.hpp"
#include "TarnwellMac/UI/Settings/PermissionsView.hpp"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

struct RecordingSettings final : platform::SystemSettings {
    std::vector<std::string> opened;
    bool openURL(std::string_view url) override
    {
        opened.emplace_back(url);
        return true;
    }
};

// The permissions screen over the application's real checker on the in-memory desktop.
struct CheckerScreen {
    QApplication& application = offscreenApplication();
    platform::ManualClock clock;
    platform::ManualExecutor main;
    platform::NotificationCenter center;
    platform::ScriptedMicrophoneAuthorization microphone;
    platform::InMemoryAccessibility accessibility;
    platform::RecordingKeyEventPoster keys;
    platform::InMemoryKeyEventMonitor monitor;
    RecordingSettings settings;
    std::shared_ptr<PermissionsChecker> checker;
    std::unique_ptr<PermissionsViewModel> model;
    std::unique_ptr<PermissionsView> view;

    CheckerScreen()
    {
        microphone.answer = platform::MicrophoneAuthorization::Status::authorized;
        accessibility.trusted = false;
        keys.permitted = true;
        checker = PermissionsChecker::make({.mainExecutor = main,
                                            .clock = clock,
                                            .notifications = center,
                                            .microphone = microphone,
                                            .accessibility = accessibility,
                                            .keyPoster = keys,
                                            .keyMonitor = monitor,
                                            .settings = settings});
        model = std::make_unique<PermissionsViewModel>(std::make_shared<CheckerPermissions>(checker));
        view = std::make_unique<PermissionsView>(*model);
    }
    QWidget& row(const char* name) { return *view->findChild<QWidget*>(name); }
    QString status(const char* name) { return row(name).findChild<QLabel*>("statusLabel")->text(); }
    void press(const char* name, const char* button)
    {
        row(name).findChild<QPushButton*>(button)->click();
        main.runUntilIdle();
    }
};

TEST(CheckerPermissionsTest, TheScreenAsksTheCheckerAndFollowsItsAnswers)
{
    CheckerScreen s;
    EXPECT_EQ(s.status("Microphone"), "Not set");
    EXPECT_EQ(s.status("Accessibility"), "Denied");

    // The microphone's answer reaches the row without the application becoming active.
    s.press("Microphone", "grantButton");
    EXPECT_EQ(s.status("Microphone"), "Granted");

    s.press("Accessibility", "openSettingsButton");
    EXPECT_EQ(s.settings.opened, (std::vector<std::string>{std::string(PermissionsChecker::accessibilitySettingsURL)}));

    // Trust given in the desktop's settings shows once the application is active again.
    s.accessibility.trusted = true;
    s.center.post(std::string(AppNotifications::applicationDidBecomeActive));
    s.main.runUntilIdle();
    EXPECT_EQ(s.status("Accessibility"), "Granted");
    EXPECT_EQ(s.view->findChild<QLabel*>("footer")->text(), "All permissions granted — Kestrane is ready.");
}

TEST(CheckerPermissionsTest, WithoutAPromptOnThisDesktopAskingOpensTheSettings)
{
    CheckerScreen s;
    CheckerPermissions permissions(s.checker);
    permissions.request(Permission::accessibility);
    permissions.request(Permission::inputMonitoring);
    EXPECT_EQ(s.settings.opened,
              (std::vector<std::string>{std::string(PermissionsChecker::accessibilitySettingsURL),
                                        std::string(PermissionsChecker::inputMonitoringSettingsURL)}));
}

} // namespace
} // namespace tarnwell::test
