/*
 * Makes a sunken separator line, and empties a layout by taking item 0 until none is left; the
 * item is deleted at once, its widget by the event loop.
 */
#include "TarnwellMac/UI/Stats/VocabularyLayout.hpp"

#include <QFrame>
#include <QLayout>

namespace tarnwell::VocabularyLayout {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

void clearLater(QLayout& layout)
{
    while (QLayoutItem* item = layout.takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace tarnwell::VocabularyLayout
