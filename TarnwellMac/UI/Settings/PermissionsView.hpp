#pragma once

#include "TarnwellMac/UI/Settings/PermissionsViewModel.hpp"

#include <QWidget>

class QLabel;
class QPushButton;

namespace tarnwell {

// The permissions screen: the header (with a close button only when the model has a dismiss
// action), the three permission rows, and the footer that follows whether any is missing.
class PermissionsView final : public QWidget {
public:
    explicit PermissionsView(PermissionsViewModel& model, QWidget* parent = nullptr);

private:
    void renderFooter(bool anyMissing);

    PermissionsViewModel& model_;
    QLabel* footerIcon_;
    QLabel* footer_;
    platform::Published<bool>::Subscription subscription_;
};

} // namespace tarnwell
