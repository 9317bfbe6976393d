#pragma once

#include "Platform/UI/Published.hpp"
#include "TarnwellMac/App/HotkeyBinding.hpp"
#include "TarnwellMac/App/LocalModelStatus.hpp"
#include "TarnwellMac/Training/TrainingState.hpp"

#include <QMenu>

#include <functional>

namespace tarnwell {

// The application's menu, drawn from `MenuBarEntry::menu` and rebuilt whenever the training state
// or the model status is published, and each time it opens (so the hotkey line names the
// combination bound at that moment). The tray shows it; where the desktop has no tray, the main
// window's menu bar does.
class MenuBarView final : public QMenu {
public:
    struct Actions {
        std::function<void()> openMainWindow;
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    MenuBarView(std::function<HotkeyBinding()> hotkey, platform::Published<TrainingState>& training,
                platform::Published<LocalModelStatus>& model, Actions actions, QWidget* parent = nullptr);

private:
    void rebuild();

    std::function<HotkeyBinding()> hotkey_;
    platform::Published<TrainingState>& training_;
    platform::Published<LocalModelStatus>& model_;
    Actions actions_;
    platform::Published<TrainingState>::Subscription trainingSubscription_;
    platform::Published<LocalModelStatus>::Subscription modelSubscription_;
};

} // namespace tarnwell
