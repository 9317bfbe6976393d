#pragma once

#include <QWidget>

namespace tarnwell {

// Stands in for a screen that this build does not have yet: its title, centred, over a line saying
// the screen is on its way.
class ScreenPlaceholder final : public QWidget {
public:
    explicit ScreenPlaceholder(const QString& title, QWidget* parent = nullptr);
};

} // namespace tarnwell
