#pragma once

#include "TarnwellMac/UI/MainWindow/ContentScreens.hpp"
#include "TarnwellMac/UI/MainWindow/ContentViewModel.hpp"

#include <QWidget>

#include <functional>
#include <memory>

class QDialog;
class QLabel;
class QListWidget;
class QVBoxLayout;

namespace tarnwell {

// The main window's content: a sidebar with the three screens and a detail column with the
// selected one, rebuilt from its initial state each time its tab is selected; a settings link
// with a warning dot while a permission is missing; the permissions sheet while the view model
// asks for it. The window's title follows the selected screen.
class ContentView final : public QWidget {
public:
    struct Services {
        std::shared_ptr<DatabaseManager> dbManager;
        std::shared_ptr<SyncManager> syncManager;
        std::shared_ptr<APIClient> apiClient;
    };

    static constexpr int sidebarMinimumWidth = 160;
    static constexpr int sidebarIdealWidth = 180;
    static constexpr int sidebarMaximumWidth = 220;

    ContentView(Services services, ContentScreens screens, std::unique_ptr<ContentPermissions> permissions,
                std::function<void()> openSettings, QWidget* parent = nullptr);
    ~ContentView() override;

    ContentViewModel& model() { return model_; }
    // The screen now shown, and the sheet while it is up (none otherwise).
    QWidget* screen() const { return screen_; }
    QDialog* sheet() const { return sheet_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeSidebar();
    QWidget* makeDetail(std::function<void()> openSettings);
    std::unique_ptr<QWidget> makeScreen(SidebarTab tab) const;
    void showScreen(SidebarTab tab);
    void showSheet(bool shown);

    Services services_;
    ContentScreens screens_;
    ContentViewModel model_;
    QListWidget* sidebar_ = nullptr;
    QVBoxLayout* detailColumn_ = nullptr;
    QWidget* screen_ = nullptr;
    QLabel* dot_ = nullptr;
    QDialog* sheet_ = nullptr;
    bool appeared_ = false;
    platform::Published<SidebarTab>::Subscription tabSubscription_;
    platform::Published<bool>::Subscription sheetSubscription_;
    platform::Published<bool>::Subscription dotSubscription_;
};

} // namespace tarnwell
