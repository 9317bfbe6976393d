/*
 * Drives the settings window offscreen and checks its tabs and how long their screens live. Tests
 * that need to see a screen being made replace the make function of one placeholder entry, then
 * move the whole set into the window, which calls it when that tab is visited. After that,
 * window.tabs() picks the tab and window.screen(i) gives the widget now in that place, or null
 * when the tab is out of view. Each test calls offscreenApplication() before building a window,
 * since Qt allows no widget without an application object.
 */
#include "OffscreenApplication.hpp"

#include "TarnwellMac/UI/Settings/SettingsWindow.hpp"

#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

TEST(SettingsWindowTest, SixTabsInOrderNeverSmallerThanTheirMinimum)
{
    offscreenApplication();
    SettingsWindow window;
    // Asks for far less than the minimum, so the 520 by 400 checks below prove that the window
    // holds its floor.
    window.resize(100, 100);
    window.show();
    QTabWidget& tabs = window.tabs();
    const QStringList expected{"General", "Shortcuts", "Account", "Permissions", "Speech Model", "Advanced"};
    // Must stop the test on a mismatch: the loop runs to tabs.count() and would read past the end
    // of the expected list if there were more tabs.
    ASSERT_EQ(tabs.count(), expected.size());
    for (int i = 0; i < tabs.count(); ++i) {
        EXPECT_EQ(tabs.tabText(i), expected[i]);
        EXPECT_FALSE(tabs.tabIcon(i).isNull()) << expected[i].toStdString();
    }
    EXPECT_GE(tabs.width(), 520);
    EXPECT_GE(tabs.height(), 400);

    EXPECT_EQ(window.windowTitle(), "General");
    tabs.setCurrentIndex(4);
    EXPECT_EQ(window.windowTitle(), "Speech Model");
}

TEST(SettingsWindowTest, TheGeneralTabHoldsItsLineAndTheEditCaptureSection)
{
    offscreenApplication();
    SettingsWindow window;
    QWidget* general = window.screen(0);
    EXPECT_EQ(general->findChild<QLabel*>("comingSoon")->text(), "Additional preferences coming soon.");
    QStringList groups;
    for (auto* group : general->findChildren<QGroupBox*>()) {
        groups << group->title();
    }
    EXPECT_EQ(groups, (QStringList{"General", "Learn from my edits"}));
}

TEST(SettingsWindowTest, ATabMadeElsewhereTakesItsPlace)
{
    offscreenApplication();
    SettingsTabs tabs = SettingsTabs::placeholders();
    tabs.tabs[3].make = [] {
        auto screen = std::make_unique<QLabel>("permissions screen");
        screen->setObjectName("permissionsScreen");
        return screen;
    };
    SettingsWindow window(std::move(tabs));
    window.tabs().setCurrentIndex(3);
    EXPECT_EQ(window.screen(3)->objectName(), "permissionsScreen");
    EXPECT_EQ(window.tabs().tabText(3), "Permissions");
}

// What a visit typed or showed is gone on the next: each opening of the window and each return to
// a tab makes its screen anew, and the tabs out of view hold none.
TEST(SettingsWindowTest, EachVisitToATabShowsAFreshScreen)
{
    offscreenApplication();
    SettingsTabs tabs = SettingsTabs::placeholders();
    int made = 0;
    // Counts by reference, so the counter is declared before the window and outlives it.
    tabs.tabs[1].make = [&made] {
        ++made;
        return std::make_unique<QLabel>("fresh");
    };
    SettingsWindow window(std::move(tabs));
    window.tabs().setCurrentIndex(1);
    ASSERT_EQ(made, 1);
    static_cast<QLabel*>(window.screen(1))->setText("typed in the first visit");

    window.tabs().setCurrentIndex(0);
    EXPECT_EQ(window.screen(1), nullptr) << "a tab out of view holds no screen";
    window.tabs().setCurrentIndex(1);
    EXPECT_EQ(static_cast<QLabel*>(window.screen(1))->text(), "fresh");
    static_cast<QLabel*>(window.screen(1))->setText("typed in the second visit");

    window.bringForward();
    window.close();
    window.bringForward();
    EXPECT_EQ(static_cast<QLabel*>(window.screen(1))->text(), "fresh") << "reopening the window";
    // One for the first visit, two for the return to the tab, three for the first opening and four
    // for the reopening after close().
    EXPECT_EQ(made, 4);
    window.bringForward();
    EXPECT_EQ(made, 4) << "bringing an open window forward keeps its screen";
}

} // namespace
} // namespace tarnwell::test
