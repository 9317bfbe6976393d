#include "TarnwellMac/UI/Shared/PanelCard.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwell {

PanelCard::PanelCard(QWidget* parent) : QFrame(parent), column_(new QVBoxLayout(this))
{
    setObjectName("card");
    setFixedWidth(width);
    // Material over black, both translucent, clipped to rounded corners.
    setStyleSheet("#card { background-color: rgba(40, 40, 44, 200); border-radius: 16px; }"
                  "QLabel { color: white; font-family: sans-serif; }");
    column_->setSpacing(12);
    column_->setContentsMargins(16, 16, 16, 16);
    column_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setGraphicsEffect(new QGraphicsOpacityEffect(this));
}

QLabel* PanelCard::addLabel(QLayout& into, const QString& name, const QString& style)
{
    auto* label = new QLabel(this);
    label->setObjectName(name);
    label->setStyleSheet(style);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    into.addWidget(label);
    return label;
}

QHBoxLayout* PanelCard::addRow(int spacing)
{
    auto* row = new QHBoxLayout();
    row->setSpacing(spacing);
    row->setAlignment(Qt::AlignCenter);
    column_->addLayout(row);
    return row;
}

QPushButton* PanelCard::addButton(QLayout& into, const QString& name, const QString& text, const QString& tint)
{
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    if (!tint.isEmpty()) {
        button->setStyleSheet("QPushButton { background-color: " + tint +
                              "; color: white; border-radius: 5px; padding: 2px 10px; }");
    }
    into.addWidget(button);
    return button;
}

void PanelCard::fitToContent()
{
    // The layout sizes a wrapped label by its own hint, which assumes a wider line than the card
    // has: lay out at the card's width first, then hold each label to the height its lines need.
    const auto labels = findChildren<QLabel*>();
    for (QLabel* label : labels) {
        label->setMinimumHeight(0);
    }
    column_->activate();
    resize(width, sizeHint().height());
    column_->setGeometry(contentsRect());
    for (QLabel* label : labels) {
        if (label->wordWrap() && label->isVisibleTo(this)) {
            // A label held to a few lines keeps its limit.
            label->setMinimumHeight(std::min(label->heightForWidth(label->width()), label->maximumHeight()));
        }
    }
    column_->activate();
    adjustSize();
}

void PanelCard::reveal(QWidget* part, bool shown)
{
    if (shown) {
        revealed_.push_back(part);
    }
}

void PanelCard::showOnlyRevealed()
{
    for (QWidget* part : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Qt leaves a part alone that is already shown or hidden as asked.
        part->setVisible(std::find(revealed_.begin(), revealed_.end(), part) != revealed_.end());
    }
    revealed_.clear();
}

void PanelCard::setCardVisible(bool visible)
{
    static_cast<QGraphicsOpacityEffect*>(graphicsEffect())->setOpacity(visible ? 1.0 : 0.0);
}

} // namespace tarnwell
