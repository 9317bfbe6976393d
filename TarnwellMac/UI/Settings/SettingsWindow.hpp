#pragma once

#include "TarnwellMac/UI/Settings/SettingsTabs.hpp"

#include <QWidget>

class QTabWidget;

namespace tarnwell {

// The settings window: its six tabs in order, never smaller than 520 × 400 points. The window's
// title is the shown tab's label. Each tab's screen is made once, with the window (a screen's
// tasks may outlive a visit, so screens are not dropped while the window lives).
class SettingsWindow final : public QWidget {
public:
    static constexpr QSize minimumContentSize{520, 400};

    explicit SettingsWindow(SettingsTabs tabs = SettingsTabs::placeholders(), QWidget* parent = nullptr);

    // Opens the window, or brings it to the front with the keyboard focus.
    void bringForward();

    QTabWidget& tabs() { return *tabs_; }
    // The screen of tab `index`.
    QWidget* screen(int index) const;

private:

    SettingsTabs makers_;
    QTabWidget* tabs_;
};

} // namespace tarnwell
