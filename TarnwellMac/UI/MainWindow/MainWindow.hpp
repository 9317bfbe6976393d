#pragma once

#include "Platform/UI/Published.hpp"
#include "TarnwellMac/UI/MainWindow/ContentScreens.hpp"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QStackedWidget;

namespace tarnwell {

class ContentView;
class TarnwellMacApp;

// The main window: "Loading..." while the start-up runs, "Failed to initialize" with the error
// and a Retry button (which runs the start-up again) when it failed, then the application's content, made once the
// database, the uploader and the service client exist. The window follows the application object's published state.
class MainWindow final : public QMainWindow {
public:
    static constexpr QSize defaultSize{900, 600};
    static constexpr QSize statusMinimumSize{400, 300};

    // What the content is made of: its screens, its view of the permissions checker (made with
    // the content), and how it opens the settings window.
    struct Content {
        ContentScreens screens = ContentScreens::placeholders();
        std::function<std::unique_ptr<ContentPermissions>()> makePermissions;
        std::function<void()> openSettings;
    };

    MainWindow(TarnwellMacApp& app, Content content, QWidget* parent = nullptr);

    // Brings the window to the front with the keyboard focus.
    void bringForward();

    // The content, once made.
    ContentView* content() const { return content_; }

private:
    void render();

    TarnwellMacApp& app_;
    QStackedWidget* pages_;
    QWidget* loading_;
    QWidget* failure_;
    QLabel* failureText_;
    Content parts_;
    ContentView* content_ = nullptr;
    platform::Published<std::shared_ptr<DatabaseManager>>::Subscription databaseSubscription_;
    platform::Published<std::shared_ptr<SyncManager>>::Subscription syncSubscription_;
    platform::Published<std::shared_ptr<APIClient>>::Subscription clientSubscription_;
    platform::Published<std::optional<std::string>>::Subscription errorSubscription_;
};

} // namespace tarnwell
