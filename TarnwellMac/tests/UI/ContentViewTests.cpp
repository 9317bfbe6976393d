/*
 * Checks the main window's widgets against its model: the sidebar and the screen beside it, the
 * settings link with its dot, and the permissions sheet. The fixture builds a real `ContentView`
 * with placeholder screens, a fake permissions source and a counter in place of opening settings.
 * Tests then act through the widgets or through the model and look at the other side. The view has
 * to be shown before the sheet can come up, and the fixture must outlive the view, whose callbacks
 * point back into it.
 */
#include "FakeContentPermissions.hpp"
#include "OffscreenApplication.hpp"

#include "TarnwellMac/UI/MainWindow/ContentView.hpp"
#include "TarnwellMac/UI/Shared/ScreenPlaceholder.hpp"

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QShortcut>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using enum PermissionStatus;

// A content view whose screens are counted placeholders and whose settings link is recorded.
struct ContentViewFixture {
    // Qt needs its application object before any widget is made, so it is obtained first.
    QApplication& application = offscreenApplication();
    std::vector<std::string> built;
    int settingsOpened = 0;
    // Owned by the view that `make` returned last: null before the first call, and dangling once
    // that view is gone.
    FakeContentPermissions* permissions = nullptr;

    std::unique_ptr<ContentView> make(PermissionStatus microphone = granted, PermissionStatus accessibility = granted)
    {
        ContentScreens screens = ContentScreens::placeholders();
        screens.history = [this](std::shared_ptr<DatabaseManager>) { return screen("History"); };
        screens.insights = [this](auto, auto, auto) { return screen("Insights"); };
        screens.vocabulary = [this] { return screen("Vocabulary"); };
        auto owned = std::make_unique<FakeContentPermissions>(microphone, accessibility);
        permissions = owned.get();
        return std::make_unique<ContentView>(ContentView::Services{}, std::move(screens), std::move(owned),
                                             [this] { ++settingsOpened; });
    }
    // Notes each build in order, so a test can tell a screen built again from one that was kept.
    std::unique_ptr<QWidget> screen(const char* name)
    {
        built.push_back(name);
        return std::make_unique<ScreenPlaceholder>(name);
    }
    static QString shownTitle(ContentView& view)
    {
        return view.screen()->findChild<QLabel*>("placeholderTitle")->text();
    }
};

TEST(ContentViewTest, EachTabRebuildsItsScreenAndNamesTheWindow)
{
    ContentViewFixture f;
    auto view = f.make();
    view->show();
    auto* sidebar = view->findChild<QListWidget*>("sidebar");
    ASSERT_NE(sidebar, nullptr);
    ASSERT_EQ(sidebar->count(), 3);
    EXPECT_EQ(sidebar->item(0)->text(), "History");
    EXPECT_EQ(sidebar->item(1)->text(), "Insights");
    EXPECT_EQ(sidebar->item(2)->text(), "Vocabulary");
    EXPECT_EQ(sidebar->currentRow(), 0);
    EXPECT_EQ(ContentViewFixture::shownTitle(*view), "History");
    EXPECT_EQ(view->windowTitle(), "History");

    // The first switch goes from the sidebar to the model, the second from the model to the
    // sidebar, so both directions of the link are covered.
    sidebar->setCurrentRow(1);
    EXPECT_EQ(view->model().selectedTab.get(), SidebarTab::insights);
    EXPECT_EQ(ContentViewFixture::shownTitle(*view), "Insights");
    EXPECT_EQ(view->windowTitle(), "Insights");
    view->model().selectedTab = SidebarTab::history;
    EXPECT_EQ(sidebar->currentRow(), 0) << "the sidebar follows the model";
    // No event loop runs after the switch, so an old screen merely left to `deleteLater` would
    // still be counted here.
    EXPECT_EQ(view->findChildren<QWidget*>("screen").size(), 1) << "the previous screen is gone";
    EXPECT_EQ(f.built, (std::vector<std::string>{"History", "Insights", "History"})) << "History is built afresh";
}

TEST(ContentViewTest, TheSidebarKeepsItsWidthsAndTheDetailTakesTheRest)
{
    ContentViewFixture f;
    auto view = f.make();
    view->resize(900, 600);
    view->show();
    auto* sidebar = view->findChild<QListWidget*>("sidebar");
    EXPECT_EQ(sidebar->minimumWidth(), 160);
    EXPECT_EQ(sidebar->maximumWidth(), 220);
    EXPECT_EQ(sidebar->width(), 180);
    // With 180 of the 900 pixels taken by the sidebar, about 720 remain; the bound leaves room for
    // the splitter's handle and margins.
    EXPECT_GT(view->screen()->width(), 600);
}

TEST(ContentViewTest, TheSettingsLinkOpensSettingsAndCarriesTheDotWhileAPermissionIsMissing)
{
    ContentViewFixture f;
    auto view = f.make(granted, denied);
    view->show();
    auto* link = view->findChild<QToolButton*>("settingsLink");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->toolTip(), "Settings (Ctrl+,)") << "the key the user presses";
    auto* dot = view->findChild<QLabel*>("permissionDot");
    EXPECT_TRUE(dot->isVisibleTo(view.get()));
    EXPECT_EQ(view->sheet(), nullptr) << "accessibility never raises the sheet";

    // The arguments are microphone, accessibility and input monitoring, in that order.
    f.permissions->recheck(granted, granted, granted);
    EXPECT_FALSE(dot->isVisibleTo(view.get()));
    f.permissions->recheck(granted, granted, notDetermined);
    EXPECT_TRUE(dot->isVisibleTo(view.get())) << "input monitoring counts too";

    link->click();
    auto* shortcut = view->findChild<QShortcut*>();
    ASSERT_NE(shortcut, nullptr);
    EXPECT_EQ(shortcut->key(), QKeySequence("Ctrl+,"));
    // The signal is emitted directly, so the test does not depend on keyboard focus. The click
    // above counts once and this once, hence 2.
    emit shortcut->activated();
    EXPECT_EQ(f.settingsOpened, 2);
}

TEST(ContentViewTest, TheSheetShowsWithTheContentAndItsCloseControlKeepsItAway)
{
    ContentViewFixture f;
    auto view = f.make(denied);
    EXPECT_EQ(view->sheet(), nullptr) << "nothing before the content is shown";
    view->show();
    ASSERT_NE(view->sheet(), nullptr);
    EXPECT_TRUE(view->sheet()->isVisible());
    EXPECT_TRUE(view->sheet()->isModal());

    view->sheet()->findChild<QPushButton*>("closeButton")->click();
    EXPECT_EQ(view->sheet(), nullptr);
    EXPECT_TRUE(f.permissions->userDismissedThisSession());
    // A real change of the microphone's state, which would raise the sheet again had it been
    // closed by Escape; after the close control it must not.
    f.permissions->recheck(notDetermined, granted, granted);
    EXPECT_EQ(view->sheet(), nullptr);
}

TEST(ContentViewTest, EscapeHidesTheSheetUntilTheMicrophoneChangesAgain)
{
    ContentViewFixture f;
    auto view = f.make(denied);
    view->show();
    ASSERT_NE(view->sheet(), nullptr);
    // `reject` is what a `QDialog` calls on Escape. It must not count as the user's dismissal, or
    // the change to `notDetermined` below could not bring the sheet back.
    view->sheet()->reject();
    EXPECT_EQ(view->sheet(), nullptr);
    EXPECT_FALSE(f.permissions->userDismissedThisSession());
    f.permissions->recheck(denied, granted, granted);
    EXPECT_EQ(view->sheet(), nullptr) << "the same state again is no change";
    f.permissions->recheck(notDetermined, granted, granted);
    EXPECT_NE(view->sheet(), nullptr);
}

} // namespace
} // namespace tarnwell::test
