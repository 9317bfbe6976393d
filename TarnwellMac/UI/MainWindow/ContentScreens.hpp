#pragma once

#include "TarnwellMac/UI/MainWindow/ContentPermissions.hpp"

#include <QWidget>

#include <functional>
#include <memory>

namespace tarnwell {

class APIClient;
class DatabaseManager;
class SyncManager;

// How the main window's content makes its screens: one maker per sidebar tab, given what that
// screen needs, and the permissions screen shown in the sheet with its close action. Each call
// makes a new screen in its initial state.
struct ContentScreens {
    std::function<std::unique_ptr<QWidget>(std::shared_ptr<DatabaseManager>)> history;
    std::function<std::unique_ptr<QWidget>(std::shared_ptr<DatabaseManager>, std::shared_ptr<SyncManager>,
                                           std::shared_ptr<APIClient>)>
        insights;
    std::function<std::unique_ptr<QWidget>()> vocabulary;
    std::function<std::unique_ptr<QWidget>(ContentPermissions&, std::function<void()> onDismiss)> permissionsSheet;

    // Placeholders with each screen's title, and a sheet with a close button; a screen built
    // elsewhere replaces its maker.
    static ContentScreens placeholders();
};

} // namespace tarnwell
