/*
 * Fills a screen with a centred title above a fixed grey notice; everything happens in the
 * constructor, and nothing changes it later.
 */
#include "TarnwellMac/UI/Shared/ScreenPlaceholder.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace tarnwell {

ScreenPlaceholder::ScreenPlaceholder(const QString& title, QWidget* parent) : QWidget(parent)
{
    setObjectName("placeholder");
    auto* column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    // Both labels have this widget as parent, so Qt deletes them along with it.
    auto* heading = new QLabel(title, this);
    heading->setObjectName("placeholderTitle");
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet("font-size: 17px; font-weight: 600;");
    auto* note = new QLabel("Not available in this build yet.", this);
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet("color: gray;");
    column->addWidget(heading);
    column->addWidget(note);
}

} // namespace tarnwell
