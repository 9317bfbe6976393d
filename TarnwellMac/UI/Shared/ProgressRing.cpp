/*
 * Paints a faint full circle with a brighter arc over it, either turning or filled to a fraction.
 * The timer runs only while the ring is visible and has no fraction; setFraction() and the show
 * and hide events keep that rule together.
 */
#include "TarnwellMac/UI/Shared/ProgressRing.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tarnwell {

namespace {

// Steps of 30 degrees every 50 ms make 12 steps, or one turn in about 600 ms.
constexpr int turnIntervalMs = 50;
constexpr int turnStepDegrees = 30;
constexpr int spinningArcDegrees = 270;
// Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock.
constexpr int sixteenths = 16;
constexpr int twelveOClock = 90 * sixteenths;

} // namespace

ProgressRing::ProgressRing(QColor colour, QWidget* parent) : QWidget(parent), colour_(std::move(colour))
{
    setFixedSize(side, side);
    turn_.setInterval(turnIntervalMs);
    connect(&turn_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + turnStepDegrees) % 360;
        update();
    });
}

void ProgressRing::setFraction(std::optional<double> fraction)
{
    if (fraction) {
        // NaN is caught first because std::clamp would let it through.
        fraction = std::isnan(*fraction) ? 0.0 : std::clamp(*fraction, 0.0, 1.0);
    }
    fraction_ = fraction;
    if (fraction_) {
        turn_.stop();
    } else if (isVisible()) {
        turn_.start();
    }
    update();
}

void ProgressRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset keeps the 2-pixel pen, which reaches 1 pixel outside the line, within the widget.
    const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QColor track = colour_;
    track.setAlphaF(0.25);
    painter.setPen(QPen(track, 2));
    painter.drawEllipse(ring);
    painter.setPen(QPen(colour_, 2, Qt::SolidLine, Qt::RoundCap));
    if (fraction_) {
        // Negative spans run clockwise: 0.25 gives -1440 sixteenths, a quarter turn from the top.
        painter.drawArc(ring, twelveOClock, -static_cast<int>(std::lround(*fraction_ * 360 * sixteenths)));
    } else {
        painter.drawArc(ring, twelveOClock - angle_ * sixteenths, -spinningArcDegrees * sixteenths);
    }
}

void ProgressRing::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!fraction_) {
        turn_.start();
    }
}

void ProgressRing::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    turn_.stop();
}

} // namespace tarnwell
