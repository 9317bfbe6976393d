#pragma once

#include "TarnwellMac/UI/Settings/ShortcutRecorderModel.hpp"

#include <QPushButton>

namespace tarnwell {

// The recorder control: shows the hotkey's combination; a click starts recording (a second click
// ends it unchanged). While recording it keeps the keys typed into it, so Space or Return become
// part of the combination instead of pressing the control.
class ShortcutRecorderControl final : public QPushButton {
public:
    explicit ShortcutRecorderControl(ShortcutRecorderModel& model, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();

    ShortcutRecorderModel& model_;
    platform::Published<std::string>::Subscription shownSubscription_;
    platform::Published<bool>::Subscription recordingSubscription_;
};

} // namespace tarnwell
