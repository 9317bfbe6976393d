#pragma once

#include "Platform/Foundation/UserDefaults.hpp"

#include <QWidget>

class QCheckBox;
class QLabel;

namespace tarnwell {

// The switch that turns edit capture on and off, what it does, and (while on) its session
// counts. Both are read again each time the section is shown; the counts are not refreshed while
// it stays on screen.
class EditCaptureSettingsSection : public QWidget {
public:
    explicit EditCaptureSettingsSection(platform::UserDefaults& defaults, QWidget* parent = nullptr);

    QCheckBox& enabledSwitch() const { return *enabled_; }
    QLabel& summary() const { return *summary_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void reload();

    platform::UserDefaults& defaults_;
    QCheckBox* enabled_;
    QLabel* summary_;
};

} // namespace tarnwell
