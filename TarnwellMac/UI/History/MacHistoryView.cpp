/*
 * Lays out a search field, a record list beside a stacked detail pane and a message line below
 * them, and ties them to a HistoryViewModel in both directions. Typing and a change of the current
 * row go to the model; its published list, selection, loading flag, detail and message come back
 * through subscriptions and are drawn by the show methods. Selection is carried as a record id and
 * turned into a row when drawn, so it survives a list whose rows have moved.
 */
#include "TarnwellMac/UI/History/MacHistoryView.hpp"

#include "TarnwellMac/UI/History/HistoryListModel.hpp"
#include "TarnwellMac/UI/History/HistoryRowDelegate.hpp"
#include "TarnwellMac/UI/History/HistoryViewModel.hpp"
#include "TarnwellMac/UI/History/RecordDetailView.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tarnwell {

namespace {

// The labels and the layout belong to the page and the page to `parent`, so the caller has nothing
// to free.
QWidget* selectPlaceholder(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName("placeholder");
    auto* column = new QVBoxLayout(page);
    column->setAlignment(Qt::AlignCenter);
    auto* icon = new QLabel("❝", page);
    icon->setAlignment(Qt::AlignCenter);
    icon->setStyleSheet("font-size: 34px; color: rgba(128, 128, 128, 0.5);");
    auto* text = new QLabel("Select a record", page);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet("color: palette(placeholder-text);");
    column->addWidget(icon);
    column->addWidget(text);
    return page;
}

} // namespace

MacHistoryView::MacHistoryView(std::shared_ptr<HistoryViewModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    search_ = new QLineEdit(this);
    search_->setObjectName("search");
    search_->setPlaceholderText("Search transcriptions...");
    search_->setClearButtonEnabled(true);
    column->addWidget(search_);

    auto* split = new QSplitter(Qt::Horizontal, this);
    // The list model must exist before the view and the delegate, which both take it here.
    listModel_ = new HistoryListModel(this);
    listView_ = new QListView(split);
    listView_->setObjectName("records");
    listView_->setMinimumWidth(listMinimumWidth);
    listView_->setModel(listModel_);
    listView_->setItemDelegate(new HistoryRowDelegate(*listModel_, listView_));
    // Lets the view measure one row and use that height for the rest, so the delegate's rows have
    // to be equally tall.
    listView_->setUniformItemSizes(true);
    listView_->setAlternatingRowColors(true);
    listView_->setSelectionMode(QAbstractItemView::SingleSelection);
    listView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    detailPane_ = new QStackedWidget(split);
    placeholder_ = selectPlaceholder(detailPane_);
    detailPane_->addWidget(placeholder_);
    split->addWidget(listView_);
    split->addWidget(detailPane_);
    // Index 1 is the detail pane: extra width goes to it while the list keeps its own.
    split->setStretchFactor(1, 1);
    column->addWidget(split, 1);
    column->addWidget(copyLeftLine(), 0);

    // The spinner is in no layout, so that it can float over the others; resizeEvent places it.
    spinner_ = new QProgressBar(this);
    spinner_->setObjectName("spinner");
    // An empty range turns the bar into a busy indicator without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setFixedWidth(120);

    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_->setSearchText(text.toStdString()); });
    // Connected after setModel, which gives the view a new selection model; an earlier connection
    // would watch the old one.
    connect(listView_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // The index is invalid when the current row is cleared; the model's selection is
                // then left as it is.
                if (current.isValid()) {
                    model_->select(current.data(HistoryListModel::idRole).toString().toStdString());
                }
            });
    listSubscription_ = model_->list.subscribe([this](const HistoryList& list) { showList(list); });
    // The value passed is ignored: showSelection reads the id from the model, which lets showList
    // call it too.
    selectionSubscription_ = model_->selectedRecordId.subscribe([this](const auto&) { showSelection(); });
    loadingSubscription_ = model_->isLoading.subscribe([this](bool loading) { spinner_->setVisible(loading); });
    detailSubscription_ = model_->detail.subscribe([this](const auto& detail) { showDetail(detail); });
    copyLeftSubscription_ = model_->copyLeftMessage.subscribe([this](const auto& message) { showCopyLeft(message); });
    // Draws the values the model already holds. The selection has no call of its own here because
    // showList ends with it.
    showList(model_->list.get());
    spinner_->setVisible(model_->isLoading.get());
    showDetail(model_->detail.get());
    showCopyLeft(model_->copyLeftMessage.get());
    // Last, so that whatever the load publishes finds the widgets built and the subscriptions in
    // place.
    model_->appear();
}

// Members are destroyed before the QWidget base deletes the child widgets, and the subscriptions,
// declared last, go first, while model_ is still held.
MacHistoryView::~MacHistoryView() = default;

void MacHistoryView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Centred by hand: in a window 900 wide the spinner, 120 wide, starts at (900 - 120) / 2 =
    // 390.
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
    spinner_->raise();
}

void MacHistoryView::showList(const HistoryList& list)
{
    // The new list goes in first, since showSelection looks the selected id up in it.
    listModel_->setList(list);
    showSelection();
}

void MacHistoryView::showSelection()
{
    const auto& id = model_->selectedRecordId.get();
    const auto row = id ? listModel_->list().rowOf(*id) : std::nullopt;
    // Without the blocker, setting the current row here would run the currentChanged handler and
    // send the model's own selection back to it as a user's choice.
    const QSignalBlocker quiet(listView_->selectionModel());
    // Reached both when nothing is selected and when the selected id is not in the list, for
    // example after a search has filtered it out.
    if (!row) {
        listView_->selectionModel()->clear();
        return;
    }
    const QModelIndex index = listModel_->index(static_cast<int>(*row));
    listView_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void MacHistoryView::showDetail(const std::shared_ptr<RecordDetailModel>& detail)
{
    if (detailView_) {
        // Let go at once (a search for the pane's parts must not find the old one), free later.
        detailPane_->removeWidget(detailView_);
        // removeWidget takes the page out of the stack but leaves it a child of the pane; this
        // ends that too.
        detailView_->setParent(nullptr);
        detailView_->deleteLater();
        detailView_ = nullptr;
    }
    if (!detail) {
        detailPane_->setCurrentWidget(placeholder_);
        return;
    }
    detailView_ = new RecordDetailView(detail, detailPane_);
    detailPane_->addWidget(detailView_);
    detailPane_->setCurrentWidget(detailView_);
}

QLabel* MacHistoryView::copyLeftLine()
{
    // It keeps its room while hidden, sized for its text even then: the list and the record's pane
    // never move under the pointer as it comes and goes.
    copyLeft_ = new QLabel(QString::fromUtf8(HistoryViewModel::copyLeftText.data(),
                                             static_cast<qsizetype>(HistoryViewModel::copyLeftText.size())),
                           this);
    copyLeft_->setObjectName("copyLeft");
    copyLeft_->setWordWrap(true);
    QSizePolicy policy = copyLeft_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    copyLeft_->setSizePolicy(policy);
    return copyLeft_;
}

void MacHistoryView::showCopyLeft(const std::optional<std::string>& message)
{
    // With no message the old text stays, so the hidden label goes on reserving the room it had.
    if (message) {
        copyLeft_->setText(QString::fromStdString(*message));
    }
    copyLeft_->setVisible(message.has_value());
}

} // namespace tarnwell
