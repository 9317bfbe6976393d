#include "TarnwellMac/UI/Shared/ScreenScaffold.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tarnwell {

ScreenScaffold::ScreenScaffold(std::optional<QString> title, QWidget* parent)
    : QScrollArea(parent), title_(std::move(title))
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);

    auto* page = new QWidget(this);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(page);
    column->setObjectName("scaffoldColumn");
    column->setMaximumWidth(maximumColumnWidth);
    column_ = new QVBoxLayout(column);
    column_->setContentsMargins(margin, margin, margin, margin);
    column_->setSpacing(spacing);
    column_->addStretch();
    row->addWidget(column, 1);
    // A wider window leaves its extra width empty on the trailing side.
    row->addStretch(0);
    setWidget(page);
}

void ScreenScaffold::addSection(QWidget* section)
{
    column_->insertWidget(column_->count() - 1, section);
}

void ScreenScaffold::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    // The column lays itself out only as it is shown, after the range was first set.
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    if (title_) {
        window()->setWindowTitle(*title_);
    }
}

} // namespace tarnwell
