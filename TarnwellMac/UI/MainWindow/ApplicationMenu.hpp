#pragma once

#include "Platform/UI/Published.hpp"
#include "TarnwellMac/App/LocalModelStatus.hpp"
#include "TarnwellMac/Training/TrainingState.hpp"

#include <QMenu>

#include <functional>

class QAction;

namespace tarnwell {

class TarnwellMacApp;

// The application's menu: open the main window, the hotkey hint, the training line, a warning when
// offline dictation is unavailable, and quit. The tray shows it; where the desktop has no tray,
// the main window's menu bar does. Rebuilt whenever the state it shows is published.
class ApplicationMenu final : public QMenu {
public:
    ApplicationMenu(TarnwellMacApp& app, std::function<void()> openMainWindow, QWidget* parent = nullptr);

private:
    void rebuild();

    TarnwellMacApp& app_;
    std::function<void()> openMainWindow_;
    platform::Published<LocalModelStatus>::Subscription modelSubscription_;
    platform::Published<TrainingState>::Subscription trainingSubscription_;
};

} // namespace tarnwell
