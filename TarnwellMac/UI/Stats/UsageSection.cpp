/*
 * Shows the usage figures for a chosen period as totals and a table of groups. The controls only
 * call the view model; each published value they or a load may change leads to render(), which
 * reads the whole state again and decides which parts are visible. An identity problem or a load
 * error takes the place of the figures, and a summary with wordsTotal shows that single number
 * without a table. The totals cells are rebuilt on each render that shows them, while the table is
 * refilled in place.
 */
#include "TarnwellMac/UI/Stats/UsageSection.hpp"

#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Stats/InsightsViewModel.hpp"
#include "TarnwellMac/UI/Stats/UsageFormat.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <numeric>

namespace tarnwell {

namespace {

constexpr auto numericStyle = "font-size: 15px; font-weight: 500; font-family: monospace;";

struct Column {
    const char* title;
    int width; // the column's minimum
};
// The order must match the `cells` array in showBreakdown(), which fills the columns by position.
constexpr Column columns[] = {{"Device", 120},   {"Provider", 70},   {"Model", 150}, {"Operation", 70}, {"Calls", 60},
                              {"Tokens in", 70}, {"Tokens out", 70}, {"Audio", 60},  {"Cost", 80}};
// Index of "Calls": from there on the cells are right-aligned and monospaced.
constexpr int firstNumericColumn = 4;

// Adds up one field over all groups. The start value is a zero of the field's own type, so counts
// stay integers and seconds stay doubles. front() stands inside decltype and is not evaluated, so
// an empty list gives 0.
template <class Field>
auto sum(const UsageSummary& summary, Field field)
{
    return std::accumulate(summary.groups.begin(), summary.groups.end(), decltype(field(summary.groups.front())){},
                           [&](auto total, const UsageSummary::Group& group) { return total + field(group); });
}

// Takes items from the front until none is left. A stretch has no widget, and deleting the null
// pointer does nothing. Widgets are deleted at once, which suits the metric cells because they
// hold labels only and no handler of theirs can be running.
void clear(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace

UsageSection::UsageSection(std::shared_ptr<InsightsViewModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setAlignment(Qt::AlignTop);

    auto* controls = new QHBoxLayout;
    auto* periodLabel = new QLabel("Period", this);
    controls->addWidget(periodLabel);
    auto* picker = new QWidget(this);
    picker->setObjectName("period");
    picker->setMaximumWidth(pickerMaximumWidth);
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    periods_ = new QButtonGroup(this);
    // Each button's id is its index in allUsageRanges. The click handler turns the id back into a
    // range, and render() finds the button by the same index.
    for (std::size_t index = 0; index < allUsageRanges.size(); ++index) {
        const std::string_view name = displayName(allUsageRanges[index]);
        auto* segment = new QPushButton(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), picker);
        segment->setCheckable(true);
        segments->addWidget(segment);
        periods_->addButton(segment, static_cast<int>(index));
    }
    controls->addWidget(picker);
    controls->addStretch();
    byDevice_ = new QCheckBox("By device", this);
    byDevice_->setObjectName("byDevice");
    controls->addWidget(byDevice_);
    refresh_ = new QToolButton(this);
    refresh_->setObjectName("refresh");
    refresh_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    refresh_->setToolTip("Refresh");
    controls->addWidget(refresh_);
    column->addLayout(controls);

    error_ = new QLabel(this);
    error_->setObjectName("usageError");
    error_->setStyleSheet("color: #FF3B30; font-size: 11px;");
    error_->setWordWrap(true);
    column->addWidget(error_);
    totalBox_ = new QGroupBox("Total for period", this);
    totalBox_->setObjectName("totalBox");
    // The layout installs itself on the box through its parent argument and is reached later
    // through totalBox_->layout(). The casts to QHBoxLayout further down rely on this type.
    new QHBoxLayout(totalBox_);
    column->addWidget(totalBox_);
    breakdownBox_ = new QGroupBox(this);
    breakdownBox_->setObjectName("breakdownBox");
    auto* breakdown = new QVBoxLayout(breakdownBox_);
    noData_ = new QLabel("No data for this period", breakdownBox_);
    noData_->setObjectName("noData");
    noData_->setAlignment(Qt::AlignCenter);
    noData_->setStyleSheet("color: palette(placeholder-text); padding: 12px;");
    breakdown->addWidget(noData_);
    table_ = new QTableWidget(0, static_cast<int>(std::size(columns)), breakdownBox_);
    table_->setObjectName("breakdown");
    table_->setMinimumHeight(tableMinimumHeight);
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int index = 0; index < static_cast<int>(std::size(columns)); ++index) {
        table_->setHorizontalHeaderItem(index, new QTableWidgetItem(columns[index].title));
        table_->setColumnWidth(index, columns[index].width);
    }
    // Wider than the column offers: the table scrolls sideways rather than squeezing the model names.
    table_->horizontalHeader()->setStretchLastSection(false);
    breakdown->addWidget(table_);
    column->addWidget(breakdownBox_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("usageProgress");
    // An empty range makes the bar a busy indicator without a percentage.
    progress_->setRange(0, 0);
    column->addWidget(progress_);

    // The handlers capture the bare pointer; model_ keeps the object alive for as long as this
    // widget exists.
    InsightsViewModel* state = model_.get();
    // idClicked comes from the user's clicks and not from setChecked(), so render() can select a
    // segment without calling setRange() again.
    connect(periods_, &QButtonGroup::idClicked, this,
            [state](int index) { state->setRange(allUsageRanges[static_cast<std::size_t>(index)]); });
    connect(byDevice_, &QCheckBox::toggled, this, [state](bool checked) { state->setByDevice(checked); });
    connect(refresh_, &QToolButton::clicked, this, [state] { state->reloadUsage(); });
    // Every subscription runs the full render(), so it does not matter in which order the model
    // changes its values during a load. The call at the end draws the initial state.
    rangeSubscription_ = model_->range.subscribe([this](const auto&) { render(); });
    byDeviceSubscription_ = model_->byDevice.subscribe([this](const auto&) { render(); });
    summarySubscription_ = model_->summary.subscribe([this](const auto&) { render(); });
    loadingSubscription_ = model_->isLoadingUsage.subscribe([this](const auto&) { render(); });
    errorSubscription_ = model_->loadUsageError.subscribe([this](const auto&) { render(); });
    identitySubscription_ = model_->identity.unavailable.subscribe([this](const auto&) { render(); });
    render();
}

// Brings the controls and boxes in line with the model. It may run several times for one load, so
// it must be repeatable and must not send changes back to the model.
void UsageSection::render()
{
    // The range has to be one of allUsageRanges: for any other value the index would be past the
    // end and button() would return null.
    const auto rangeIndex = std::find(allUsageRanges.begin(), allUsageRanges.end(), model_->range.get());
    periods_->button(static_cast<int>(rangeIndex - allUsageRanges.begin()))->setChecked(true);
    {
        // toggled also fires when setChecked() changes the box in code, so without the blocker
        // this would call setByDevice() from inside render().
        const QSignalBlocker quiet(byDevice_);
        byDevice_->setChecked(model_->byDevice.get());
    }
    refresh_->setEnabled(model_->canReloadUsage());

    // Without the identity nothing was asked: the keyring is named, not a failed load.
    const bool locked = model_->identity.unavailable.get();
    const auto& error = model_->loadUsageError.get();
    const auto& summary = model_->summary.get();
    // True when a message takes the place of the figures. A summary that is still held is then
    // hidden, not dropped.
    const bool instead = locked || error.has_value();
    error_->setVisible(instead);
    totalBox_->setVisible(!instead && summary);
    breakdownBox_->setVisible(!instead && summary && !summary->wordsTotal);
    // The bar shows only while there is no summary yet; during a reload with a summary at hand,
    // the existing figures stay up instead.
    progress_->setVisible(!instead && !summary && model_->isLoadingUsage.get());
    // The order follows the visibility above: identity first, then the error, then the figures.
    // With none of them nothing is written, as both boxes are hidden.
    if (locked) {
        error_->setText(qtText(IdentityUnavailableError::message));
    } else if (error) {
        error_->setText("Failed to load: " + QString::fromStdString(*error));
    } else if (summary && summary->wordsTotal) {
        showWordsOnly(*summary->wordsTotal);
    } else if (summary) {
        showTotals(*summary);
        showBreakdown(*summary);
    }
}

// Builds one cell with a small title above its value. The title becomes part of the object name,
// as in "metric-Cost", and the right margin separates neighbouring cells.
QWidget* UsageSection::metric(const QString& title, const QString& value, QWidget* parent) const
{
    auto* cell = new QWidget(parent);
    cell->setObjectName("metric-" + title);
    auto* column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 16, 0);
    auto* titleLabel = new QLabel(title, cell);
    titleLabel->setStyleSheet("font-size: 11px; color: palette(placeholder-text);");
    auto* valueLabel = new QLabel(value, cell);
    valueLabel->setObjectName("value");
    valueLabel->setStyleSheet(numericStyle);
    column->addWidget(titleLabel);
    column->addWidget(valueLabel);
    return cell;
}

// Replaces the totals with a single word count. The table is left as it was, because render()
// hides its box in this case.
void UsageSection::showWordsOnly(std::int64_t words)
{
    clear(totalBox_->layout());
    totalBox_->layout()->addWidget(
        metric("Words dictated", QString::fromStdString(UsageFormat::formatWordCount(words)), totalBox_));
    // The stretch takes the spare width and keeps the cells on the left. The cast is needed
    // because QLayout itself has no addStretch().
    static_cast<QHBoxLayout*>(totalBox_->layout())->addStretch();
}

// The cost comes from the summary's own total; the other four figures are summed here over the
// groups. With no groups the calls read "0" and the tokens and audio a dash.
void UsageSection::showTotals(const UsageSummary& summary)
{
    const std::pair<QString, std::string> metrics[] = {
        {"Cost", UsageFormat::formatCost(summary.totalCostUsd)},
        {"API calls", UsageFormat::formatInteger(sum(summary, [](const auto& g) { return g.callCount; }))},
        {"Tokens in", UsageFormat::formatTokens(sum(summary, [](const auto& g) { return g.totalInputTokens; }))},
        {"Tokens out", UsageFormat::formatTokens(sum(summary, [](const auto& g) { return g.totalOutputTokens; }))},
        {"Audio", UsageFormat::formatSeconds(sum(summary, [](const auto& g) { return g.totalAudioSeconds; }))},
    };
    clear(totalBox_->layout());
    for (const auto& [title, value] : metrics) {
        totalBox_->layout()->addWidget(metric(title, QString::fromStdString(value), totalBox_));
    }
    static_cast<QHBoxLayout*>(totalBox_->layout())->addStretch();
}

// Fills the table with one row per group, or shows the "no data" label in its place when there are
// none.
void UsageSection::showBreakdown(const UsageSummary& summary)
{
    breakdownBox_->setTitle("Breakdown (" + QString::number(summary.groups.size()) + " groups)");
    noData_->setVisible(summary.groups.empty());
    table_->setVisible(!summary.groups.empty());
    // Rows beyond the new count are removed with their items. In the remaining rows setItem()
    // takes ownership of the new item and deletes the one it replaces, so nothing has to be
    // cleared first.
    table_->setRowCount(static_cast<int>(summary.groups.size()));
    int row = 0;
    for (const UsageSummary::Group& group : summary.groups) {
        // A tier goes on a second line below the model name; without one the cell keeps a single
        // line.
        const std::string model = group.tier.empty() ? group.model : group.model + "\n" + group.tier;
        // A group without a device id shows a dash in the first column, so the others keep their
        // positions.
        const std::string cells[] = {group.deviceId.value_or("—"),
                                     group.provider,
                                     model,
                                     group.operation,
                                     UsageFormat::formatInteger(group.callCount),
                                     UsageFormat::formatTokens(group.totalInputTokens),
                                     UsageFormat::formatTokens(group.totalOutputTokens),
                                     UsageFormat::formatSeconds(group.totalAudioSeconds),
                                     UsageFormat::formatCost(group.totalCostUsd())};
        for (int index = 0; index < static_cast<int>(std::size(cells)); ++index) {
            auto* item = new QTableWidgetItem(QString::fromStdString(cells[static_cast<std::size_t>(index)]));
            if (index >= firstNumericColumn) {
                item->setFont(QFont("monospace"));
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            }
            table_->setItem(row, index, item);
        }
        ++row;
    }
    // Done after all cells are set, since the height comes from their contents: a row with a tier
    // needs room for two lines.
    table_->resizeRowsToContents();
}

} // namespace tarnwell
