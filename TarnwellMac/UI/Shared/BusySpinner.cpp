/*
 * Makes progress rings that turn because no fraction is set on them, either on their own or over
 * the start of a label.
 */
#include "TarnwellMac/UI/Shared/BusySpinner.hpp"

#include <QLabel>

namespace tarnwell {
namespace {

constexpr int gapToText = 6;

} // namespace

ProgressRing* busySpinner(const char* name, QWidget* parent)
{
    auto* ring = new ProgressRing(parent->palette().color(QPalette::Mid), parent);
    ring->setObjectName(name);
    return ring;
}

ProgressRing* spinnerInside(const char* name, QLabel* label)
{
    auto* ring = busySpinner(name, label);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setIndent(ProgressRing::side + gapToText);
    const QRect text = label->contentsRect();
    // A 20-pixel line puts the 14-pixel ring 3 pixels down; a line shorter than the ring gives 0,
    // not a negative offset.
    ring->move(text.left(), text.top() + std::max(0, (label->fontMetrics().height() - ProgressRing::side) / 2));
    return ring;
}

} // namespace tarnwell
