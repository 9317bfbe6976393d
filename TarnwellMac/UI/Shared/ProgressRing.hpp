#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace tarnwell {

// A small circular progress indicator for the floating panels: a turning arc while the amount is
// unknown, else a ring filled to the fraction done (clamped to 0...1; a value that is not a number
// shows as 0). It turns only while shown.
class ProgressRing final : public QWidget {
public:
    static constexpr int side = 14;

    explicit ProgressRing(QColor colour, QWidget* parent = nullptr);

    void setFraction(std::optional<double> fraction);
    std::optional<double> fraction() const { return fraction_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor colour_;
    std::optional<double> fraction_;
    int angle_ = 0;
    QTimer turn_;
};

} // namespace tarnwell
