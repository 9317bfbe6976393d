/*
 * Draws one row per provider above a line and a footer telling how long ago the check ran.
 * setStatuses replaces all rows and the date together, then starts or stops a timer that rewrites
 * only the footer. The current time comes from the function passed to the constructor, so the
 * footer's age depends on that clock alone.
 */
#include "TarnwellMac/UI/Stats/CascadeHealthSection.hpp"

#include "TarnwellMac/UI/Stats/InsightsText.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tarnwell {

namespace {

// One second matches the smallest unit the footer shows.
constexpr std::chrono::seconds footerRefresh{1};

// Green when alive, red when down with an error, grey when down without one.
QString dotColour(const CascadeProviderStatus& status)
{
    if (status.isAlive) {
        return "#34C759";
    }
    return status.error ? "#FF3B30" : "gray";
}

// The latency and the error share the object name "detail" because a row has at most one of them;
// a provider that is down without an error has neither.
QWidget* providerRow(const CascadeProviderStatus& status, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromStdString("provider-" + status.name));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* dot = new QLabel("●", row);
    dot->setObjectName("dot");
    dot->setStyleSheet("font-size: 8px; color: " + dotColour(status) + ";");
    line->addWidget(dot);
    line->addWidget(new QLabel(QString::fromStdString(status.name), row));
    line->addStretch();
    if (status.isAlive) {
        auto* latency = new QLabel(QString::number(status.latencyMs) + " ms", row);
        latency->setObjectName("detail");
        line->addWidget(latency);
    } else if (status.error) {
        auto* error = new QLabel(row);
        error->setObjectName("detail");
        error->setStyleSheet("color: #FF3B30;");
        // Cut to 240 pixels so that a long error can't widen the row; the tooltip keeps the full
        // text.
        error->setText(error->fontMetrics().elidedText(QString::fromStdString(*status.error), Qt::ElideRight, 240));
        error->setToolTip(QString::fromStdString(*status.error));
        line->addWidget(error);
    }
    return row;
}

} // namespace

CascadeHealthSection::CascadeHealthSection(Now now, QWidget* parent) : QWidget(parent), now_(std::move(now))
{
    setStyleSheet("font-size: 11px; color: palette(placeholder-text);");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    rows_ = new QVBoxLayout;
    column->addLayout(rows_);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    footer_ = new QLabel(this);
    footer_->setObjectName("lastChecked");
    column->addWidget(footer_);
    ticker_.setInterval(footerRefresh);
    connect(&ticker_, &QTimer::timeout, this, [this] { showFooter(); });
}

void CascadeHealthSection::setStatuses(const std::vector<CascadeProviderStatus>& statuses,
                                       std::optional<platform::Dates::TimePoint> lastChecked)
{
    // takeAt hands the item over but leaves its widget alive under this section, so both must be
    // deleted.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const CascadeProviderStatus& status : statuses) {
        rows_->addWidget(providerRow(status, this));
    }
    rows_->invalidate();
    updateGeometry();
    lastChecked_ = lastChecked;
    showFooter();
    // Without a date the footer is a fixed text, so there is nothing to keep current.
    if (lastChecked_) {
        ticker_.start();
    } else {
        ticker_.stop();
    }
}

void CascadeHealthSection::showFooter()
{
    footer_->setText(lastChecked_ ? QString::fromStdString(InsightsText::lastChecked(now_() - *lastChecked_))
                                  : "Not yet checked");
}

} // namespace tarnwell
