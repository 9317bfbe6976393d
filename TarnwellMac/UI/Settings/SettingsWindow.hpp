#pragma once

#include "TarnwellMac/UI/Settings/SettingsTabs.hpp"

#include <QWidget>

class QTabWidget;

namespace tarnwell {

// The settings window: its six tabs in order, never smaller than 520 × 400 points. The window's
// title is the shown tab's label. A tab's screen is made afresh each time the tab comes into view
// and each time the window opens, so nothing typed or shown in an earlier visit lingers; the
// screens of the tabs out of view are dropped (a screen's tasks hold what they still use).
class SettingsWindow final : public QWidget {
public:
    static constexpr QSize minimumContentSize{520, 400};

    explicit SettingsWindow(SettingsTabs tabs = SettingsTabs::placeholders(), QWidget* parent = nullptr);

    // Opens the window with a fresh screen, or brings it to the front with the keyboard focus.
    void bringForward();

    QTabWidget& tabs() { return *tabs_; }
    // The screen of tab `index`; none while that tab is out of view.
    QWidget* screen(int index) const;

private:
    // Drops every screen, then makes the current tab's.
    void renewScreen();

    SettingsTabs makers_;
    QTabWidget* tabs_;
};

} // namespace tarnwell
