// The checker fixture first: Qt's keyword macros must not reach the logging headers.
#include "../Permissions/CheckerFixture.hpp"

#include "OffscreenApplication.hpp"

#include "TarnwellMac/UI/Settings/CheckerPermissions.hpp"
#include "TarnwellMac/UI/Settings/PermissionsView.hpp"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

// The permissions screen over the application's real checker on the in-memory desktop.
struct CheckerScreen : CheckerFixture {
    QApplication& application = offscreenApplication();
    std::shared_ptr<PermissionsChecker> checker;
    std::unique_ptr<PermissionsViewModel> model;
    std::unique_ptr<PermissionsView> view;

    CheckerScreen()
    {
        microphone.answer = MicStatus::authorized;
        accessibility.trusted = false;
        checker = make();
        model = std::make_unique<PermissionsViewModel>(std::make_shared<CheckerPermissions>(checker), "Super+.");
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
    EXPECT_EQ(s.status("Accessibility"), "Not known yet") << "the bus is asked off the main thread";
    s.main.runUntilIdle();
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

// A bus that did not answer in its bound is no refusal: the row says so and offers no settings,
// which cannot mend it; its next answer shows once the application is active again.
TEST(CheckerPermissionsTest, AnAccessibilityBusThatDidNotAnswerIsShownAsSuchWithoutOpenSettings)
{
    CheckerScreen s;
    s.accessibility.busSilent = true;
    s.center.post(std::string(AppNotifications::applicationDidBecomeActive));
    s.main.runUntilIdle();
    EXPECT_EQ(s.status("Accessibility"), "Accessibility bus not answering");
    EXPECT_FALSE(s.row("Accessibility").findChild<QPushButton*>("openSettingsButton")->isVisibleTo(s.view.get()));
    EXPECT_FALSE(s.row("Accessibility").findChild<QPushButton*>("grantButton")->isVisibleTo(s.view.get()));

    s.accessibility.busSilent = false;
    s.accessibility.trusted = true;
    s.center.post(std::string(AppNotifications::applicationDidBecomeActive));
    s.main.runUntilIdle();
    EXPECT_EQ(s.status("Accessibility"), "Granted");
}

TEST(CheckerPermissionsTest, WithoutAPromptOnThisDesktopAskingOpensTheSettings)
{
    CheckerScreen s;
    CheckerPermissions permissions(s.checker);
    permissions.request(Permission::accessibility);
    // The settings open once the bus has answered that switching accessibility on was not enough.
    s.main.runUntilIdle();
    permissions.request(Permission::inputMonitoring);
    EXPECT_EQ(s.settings.opened,
              (std::vector<std::string>{std::string(PermissionsChecker::accessibilitySettingsURL),
                                        std::string(PermissionsChecker::inputMonitoringSettingsURL)}));
}

} // namespace
} // namespace tarnwell::test
