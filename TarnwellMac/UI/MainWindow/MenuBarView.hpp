#pragma once

#include "Platform/UI/Published.hpp"
#include "TarnwellMac/App/HotkeyBinding.hpp"
#include "TarnwellMac/App/LocalModelStatus.hpp"
#include "TarnwellMac/Training/TrainingState.hpp"
#include "TarnwellMac/UI/MainWindow/MenuBarEntry.hpp"

#include <QMenu>

#include <functional>
#include <map>
#include <memory>

namespace tarnwell {

// The application's menu, drawn from `MenuBarEntry::menu` and rebuilt whenever the training state
// or the model status is published, and each time it opens (so the hotkey line names the
// combination bound at that moment). The tray shows it; where the desktop has no tray, the main
// window's menu bar does.
//
// A tray's menu belongs to no window, so its keys would reach none: the entries with a key are
// actions that outlive the rebuilds and are served in the application's windows as well.
class MenuBarView final : public QMenu {
public:
    struct Actions {
        std::function<void()> openMainWindow;
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    MenuBarView(std::function<HotkeyBinding()> hotkey, platform::Published<TrainingState>& training,
                platform::Published<LocalModelStatus>& model, Actions actions, QWidget* parent = nullptr);

    // The entries' keys (Ctrl+O, Ctrl+Q) work while `window` is the active window. Each key is one
    // action wherever it is served, so the menu in that window's menu bar makes no second claim.
    void serveKeysIn(QWidget& window);

private:
    void rebuild();
    // The action of a button with a key: made at its first showing, then kept with its key.
    QAction* keyedButton(const MenuBarEntry& entry);
    const std::function<void()>& run(MenuBarEntry::Action action) const;

    std::function<HotkeyBinding()> hotkey_;
    platform::Published<TrainingState>& training_;
    platform::Published<LocalModelStatus>& model_;
    Actions actions_;
    std::map<MenuBarEntry::Action, std::unique_ptr<QAction>> keyed_;
    platform::Published<TrainingState>::Subscription trainingSubscription_;
    platform::Published<LocalModelStatus>::Subscription modelSubscription_;
};

} // namespace tarnwell
