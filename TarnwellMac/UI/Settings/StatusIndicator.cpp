/*
 * Draws a state as a coloured dot beside a caption in the same colour. The label has no text until
 * the first call of show.
 */
#include "TarnwellMac/UI/Settings/StatusIndicator.hpp"

#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Settings/SettingsScreenLayout.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace tarnwell {

namespace {

constexpr int dotSide = 8;

} // namespace

StatusIndicator::StatusIndicator(QWidget* parent) : QWidget(parent), dot_(new QWidget(this)), label_(new QLabel(this))
{
    setObjectName("statusIndicator");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    dot_->setObjectName("statusDot");
    dot_->setFixedSize(dotSide, dotSide);
    label_->setObjectName("statusLabel");
    row->addWidget(dot_);
    row->addWidget(label_);
}

// Hides QWidget::show for callers holding a StatusIndicator, and does not change visibility
// itself.
void StatusIndicator::show(std::string_view label, StateColour colour)
{
    colour_ = colour;
    const QString name = SettingsScreenLayout::colourName(colour);
    // A radius of half the side, 4 for 8, turns the square into a circle.
    dot_->setStyleSheet(QString("background: %1; border-radius: %2px;").arg(name).arg(dotSide / 2));
    label_->setText(qtText(label));
    label_->setStyleSheet(QString("font-size: %1px; color: %2;").arg(SettingsScreenLayout::captionSize).arg(name));
}

} // namespace tarnwell
