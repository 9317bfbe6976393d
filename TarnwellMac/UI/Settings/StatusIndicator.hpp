#pragma once

#include "TarnwellMac/UI/Settings/StateColour.hpp"

#include <QWidget>

#include <string_view>

class QLabel;

namespace tarnwell {

// A state as the settings screens show it: an 8-point dot in the state's colour beside a caption
// label ("statusLabel") in the same colour.
class StatusIndicator final : public QWidget {
public:
    explicit StatusIndicator(QWidget* parent = nullptr);

    void show(std::string_view label, StateColour colour);
    StateColour colour() const { return colour_; }

private:
    QWidget* dot_;
    QLabel* label_;
    StateColour colour_ = StateColour::secondary;
};

} // namespace tarnwell
