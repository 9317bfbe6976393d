#pragma once

#include "Platform/UI/Published.hpp"

#include <QMainWindow>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QStackedWidget;

namespace tarnwell {

class APIClient;
class DatabaseManager;
class SyncManager;
class TarnwellMacApp;

// The main window: "Loading..." while the start-up runs, "Failed to initialize" with the error
// when it failed, then the application's content. The window follows the application object's
// published state; its first showing starts the start-up.
class MainWindow final : public QMainWindow {
public:
    static constexpr QSize defaultSize{900, 600};
    static constexpr QSize statusMinimumSize{400, 300};

    explicit MainWindow(TarnwellMacApp& app, QWidget* parent = nullptr);

    // Brings the window to the front with the keyboard focus.
    void bringForward();

private:
    void render();

    TarnwellMacApp& app_;
    QStackedWidget* pages_;
    QWidget* loading_;
    QWidget* failure_;
    QLabel* failureText_;
    QWidget* content_;
    platform::Published<std::shared_ptr<DatabaseManager>>::Subscription databaseSubscription_;
    platform::Published<std::shared_ptr<SyncManager>>::Subscription syncSubscription_;
    platform::Published<std::shared_ptr<APIClient>>::Subscription clientSubscription_;
    platform::Published<std::optional<std::string>>::Subscription errorSubscription_;
};

} // namespace tarnwell
