#pragma once

#include "Platform/UI/Published.hpp"
#include "TarnwellMac/App/LocalModelStatus.hpp"
#include "TarnwellMac/Training/TrainingState.hpp"

#include <QMenu>

#include <functional>

namespace tarnwell {

// The application's menu, drawn from `MenuBarEntry::menu` and rebuilt whenever the training state
// or the model status is published. The tray shows it; where the desktop has no tray, the main
// window's menu bar does.
class ApplicationMenu final : public QMenu {
public:
    struct Actions {
        std::function<void()> openMainWindow;
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    ApplicationMenu(platform::Published<TrainingState>& training, platform::Published<LocalModelStatus>& model,
                    Actions actions, QWidget* parent = nullptr);

private:
    void rebuild();

    platform::Published<TrainingState>& training_;
    platform::Published<LocalModelStatus>& model_;
    Actions actions_;
    platform::Published<TrainingState>::Subscription trainingSubscription_;
    platform::Published<LocalModelStatus>::Subscription modelSubscription_;
};

} // namespace tarnwell
