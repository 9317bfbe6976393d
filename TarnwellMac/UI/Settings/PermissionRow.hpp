#pragma once

#include "TarnwellMac/UI/Settings/PermissionsViewModel.hpp"

#include <QWidget>

class QLabel;
class QPushButton;

namespace tarnwell {

class StatusIndicator;

// One permission on the permissions screen: its icon (blue once granted), name with the
// "REQUIRED" badge where it applies, what it is for, its state, and the button its state offers.
class PermissionRow final : public QWidget {
public:
    PermissionRow(PermissionsViewModel& model, const PermissionsViewModel::Row& row, QWidget* parent = nullptr);

private:
    void render(PermissionStatus status);

    PermissionsViewModel& model_;
    QLabel* icon_;
    StatusIndicator* indicator_;
    QPushButton* grantButton_;
    QPushButton* openSettingsButton_;
    platform::Published<PermissionStatus>::Subscription subscription_;
};

} // namespace tarnwell
