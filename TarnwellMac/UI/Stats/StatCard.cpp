/*
 * Stacks an icon, a value and a title, of which only the value can change later. It is blank until
 * setValue() is called, and value() reads the text back from the label, so no second copy has to
 * be kept in step.
 */
#include "TarnwellMac/UI/Stats/StatCard.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace tarnwell {

StatCard::StatCard(const QString& title, const QString& icon, QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(4);
    auto* iconLabel = new QLabel(icon, this);
    iconLabel->setStyleSheet("font-size: 18px; color: palette(placeholder-text);");
    value_ = new QLabel(this);
    value_->setObjectName("value");
    value_->setStyleSheet("font-weight: bold; font-size: 15px;");
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName("title");
    titleLabel->setStyleSheet("font-size: 11px; color: palette(placeholder-text);");
    // The order of this list is the order on the card, top to bottom.
    for (QLabel* label : {iconLabel, value_, titleLabel}) {
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
    }
}

void StatCard::setValue(const QString& value)
{
    value_->setText(value);
}

QString StatCard::value() const
{
    return value_->text();
}

} // namespace tarnwell
