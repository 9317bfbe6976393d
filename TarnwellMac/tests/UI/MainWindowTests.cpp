// Before any Qt header: Qt's `emit` keyword would break the log's declarations.
#include "TarnwellMac/tests/Shell/ShellFixture.hpp"

#include "FakeContentPermissions.hpp"
#include "OffscreenApplication.hpp"
#include "TarnwellMac/UI/MainWindow/ContentView.hpp"
#include "TarnwellMac/UI/MainWindow/MainWindow.hpp"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include <fstream>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

// Adds to the shell fixture what a window needs: the offscreen QApplication and a count of
// settings requests. Windows made here refer back to the app and to the fixture, so each test
// declares the fixture first and the window is destroyed before it.
struct MainWindowFixture : ShellFixture {
    QApplication& application = offscreenApplication();
    int settingsOpened = 0;

    // The openSettings callback captures this fixture, so the window may not outlive it.
    std::unique_ptr<MainWindow> window()
    {
        return std::make_unique<MainWindow>(
            *app, MainWindow::Content{.makePermissions = [] { return std::make_unique<FakeContentPermissions>(); },
                                      .openSettings = [this] { ++settingsOpened; }});
    }
    // The page is looked up on each call because the stack switches widgets as the start-up's
    // state changes; the window must contain a QStackedWidget, as the result is used unchecked.
    static QWidget* page(MainWindow& window) { return window.findChild<QStackedWidget*>()->currentWidget(); }
};

TEST(MainWindowTest, TheContentComesOnceTheStartupHasMadeItsServices)
{
    MainWindowFixture f;
    f.launch();
    auto window = f.window();
    window->show();
    ASSERT_NE(window->content(), nullptr);
    EXPECT_EQ(MainWindowFixture::page(*window), window->content());
    EXPECT_EQ(window->size(), MainWindow::defaultSize);
    EXPECT_EQ(window->windowTitle(), "History");

    // The content is made once: a republished service does not rebuild it.
    ContentView* made = window->content();
    f.app->apiClient = f.app->apiClient.get();
    EXPECT_EQ(window->content(), made);
}

TEST(MainWindowTest, LoadingUntilTheServicesExistAndTheErrorAfterAFailedStartup)
{
    MainWindowFixture f;
    std::filesystem::create_directories(f.root.path() / "data");
    // The temporary stream closes at the end of this statement, so the file is on disk before
    // launch() runs the start-up that trips over it.
    std::ofstream(f.root.path() / "data" / "Kestrane") << "in the way";
    f.launch();
    auto window = f.window();
    window->show();
    QWidget* failure = MainWindowFixture::page(*window);
    EXPECT_EQ(failure->objectName(), "failure");
    EXPECT_EQ(failure->findChild<QLabel*>("failureText")->text().toStdString(), *f.app->initError.get());
    QStringList texts;
    for (auto* label : failure->findChildren<QLabel*>()) {
        texts << label->text();
    }
    EXPECT_TRUE(texts.contains("Failed to initialize"));
    EXPECT_GE(failure->minimumWidth(), MainWindow::statusMinimumSize.width());
    EXPECT_EQ(window->content(), nullptr);

    // With the error cleared and still no services, neither the failure page nor the content
    // applies, which leaves the loading page.
    f.app->initError = std::nullopt;
    QWidget* loading = MainWindowFixture::page(*window);
    // The list still holds the failure page's labels, and the comparison below is exact: one
    // leftover would fail it.
    texts.clear();
    for (auto* label : loading->findChildren<QLabel*>()) {
        texts << label->text();
    }
    EXPECT_EQ(texts, QStringList{"Loading..."});
    EXPECT_EQ(loading->minimumSize(), MainWindow::statusMinimumSize);
}

// The error page's Retry runs the start again: once the user has removed the cause (here a file in
// the data folder's way), the start goes through and the content comes, with no new launch.
TEST(MainWindowTest, RetryOnTheErrorPageRunsTheStartAgain)
{
    MainWindowFixture f;
    const auto inTheWay = f.root.path() / "data" / "Kestrane";
    std::filesystem::create_directories(inTheWay.parent_path());
    std::ofstream(inTheWay) << "in the way";
    f.launch();
    auto window = f.window();
    window->show();
    ASSERT_EQ(MainWindowFixture::page(*window)->objectName(), "failure");
    auto* retry = MainWindowFixture::page(*window)->findChild<QPushButton*>("retry");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), "Retry");
    // A Qt widget counts as visible only when its ancestors are shown too, so this depends on the
    // show() above.
    EXPECT_TRUE(retry->isVisible());

    // The file has to go before the click, or the second start would meet the same obstacle and
    // fail again.
    std::filesystem::remove(inTheWay);
    retry->click();
    f.settle();

    ASSERT_NE(window->content(), nullptr) << "Retry did not run the start again";
    EXPECT_EQ(MainWindowFixture::page(*window), window->content());
    EXPECT_FALSE(f.app->initError.get().has_value());
}

} // namespace
} // namespace tarnwell::test
