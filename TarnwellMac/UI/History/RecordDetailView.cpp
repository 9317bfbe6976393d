/*
 * Draws one record as a scrolling column of texts, metadata and buttons, and rebuilds that column
 * from scratch whenever the model publishes a new record. The buttons call the model, and the
 * effects return through its published values: isEditing opens and closes the sheet, errorMessage
 * does the same for the alert. Both windows are children of the view and not of the column, so a
 * rebuild leaves them standing.
 */
#include "TarnwellMac/UI/History/RecordDetailView.hpp"

#include "TarnwellMac/UI/History/EditTranscriptionSheet.hpp"
#include "TarnwellMac/UI/History/RecordDetailModel.hpp"
#include "TarnwellMac/UI/History/RecordPresentation.hpp"
#include "TarnwellMac/UI/Shared/PercentText.hpp"

#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <utility>

namespace tarnwell {

namespace {

constexpr auto captionStyle = "font-size: 11px; color: palette(placeholder-text);";
constexpr auto correctionStyle = "color: #FF9500;";

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

RecordDetailView::RecordDetailView(std::shared_ptr<RecordDetailModel> model, QWidget* parent)
    : QScrollArea(parent), model_(std::move(model))
{
    setObjectName("recordDetail");
    setMinimumWidth(minimumWidth);
    // The content follows the viewport's width, which makes the long labels wrap; with the
    // horizontal bar off, the pane scrolls up and down alone.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    recordSubscription_ = model_->record.subscribe([this](const auto&) { render(); });
    editingSubscription_ = model_->isEditing.subscribe([this](bool editing) { showSheet(editing); });
    errorSubscription_ = model_->errorMessage.subscribe([this](const auto& message) { showAlert(message); });
    // The record is drawn once by hand; the sheet and the alert wait for their callbacks.
    render();
}

RecordDetailView::~RecordDetailView() = default;

QString RecordDetailView::createdText(const TranscriptionRecord& record)
{
    // Qt counts milliseconds from the Unix epoch, so createdAt has to use the same one. Finer
    // fractions are cut off: 1,500,900 microseconds become 1500.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(record.createdAt.time_since_epoch()).count();
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime(), QLocale::ShortFormat);
}

void RecordDetailView::render()
{
    const TranscriptionRecord& record = model_->record.get();
    // The add methods below put their widgets into content_ and column_, so both must point to the
    // new column before any of them runs. The old column stays on screen until setWidget swaps it.
    content_ = new QWidget;
    column_ = new QVBoxLayout(content_);
    column_->setSpacing(16);
    column_->setContentsMargins(16, 16, 16, 16);
    // fromUtf8 reads up to a terminating zero, which a string_view does not promise. It holds here
    // because bodySectionTitle returns views of whole literals, and the same goes for syncText in
    // the metadata.
    addSection(QString::fromUtf8(RecordPresentation::bodySectionTitle(record).data()),
               QString::fromStdString(RecordPresentation::bodyText(record)), "bodyText");
    addSection("Raw Text", QString::fromStdString(record.rawText), "rawText");
    if (record.normalizedText) {
        addSection("Normalized", QString::fromStdString(*record.normalizedText), "normalizedText");
    }
    // Tests presence, not content: after an empty correction is saved, this section appears with a
    // blank body, while the first section falls back to the formatted text or displayText.
    if (record.correctedText) {
        addSection("Corrected", QString::fromStdString(*record.correctedText), "correctedText", correctionStyle);
    }
    column_->addWidget(divider(content_));
    addMetadata();
    column_->addWidget(divider(content_));
    addActions();
    // Takes the spare height, so a short record stays at the top.
    column_->addStretch();
    setWidget(content_); // deletes the previous content
}

void RecordDetailView::addSection(const QString& title, const QString& text, const QString& objectName,
                                  const QString& style)
{
    auto* section = new QVBoxLayout;
    section->setSpacing(4);
    auto* heading = new QLabel(title, content_);
    // The two labels get related names: "rawText" for the body and "rawTextTitle" for its heading.
    heading->setObjectName(objectName + "Title");
    heading->setStyleSheet(captionStyle);
    auto* body = new QLabel(text, content_);
    body->setObjectName(objectName);
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setStyleSheet(style);
    section->addWidget(heading);
    section->addWidget(body);
    column_->addLayout(section);
}

void RecordDetailView::addMetadata()
{
    const TranscriptionRecord& record = model_->record.get();
    const std::pair<QString, QString> rows[] = {
        {"Confidence", QString::fromStdString(PercentText::wholePercentText(record.confidence))},
        {"Level", QString::fromStdString(record.confidenceLevel)},
        {"Language", QString::fromStdString(record.detectedLanguage)},
        {"Duration", QString::fromStdString(RecordPresentation::millisecondsText(record.audioDurationMs))},
        {"Inference", QString::fromStdString(RecordPresentation::millisecondsText(record.inferenceTimeMs))},
        {"Label", QString::fromStdString(record.label)},
        {"Sync", QString::fromUtf8(RecordPresentation::syncText(record).data())},
        {"Created", createdText(record)},
    };
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    int row = 0;
    for (const auto& [name, value] : rows) {
        auto* nameLabel = new QLabel(name, content_);
        nameLabel->setStyleSheet(captionStyle);
        auto* valueLabel = new QLabel(value, content_);
        // Yields names such as "metaConfidence" and "metaSync", so renaming a row also changes its
        // object name.
        valueLabel->setObjectName("meta" + name);
        valueLabel->setStyleSheet("font-size: 11px;");
        valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(nameLabel, row, 0);
        grid->addWidget(valueLabel, row, 1);
        ++row;
    }
    // Column 2 is empty and takes the spare width, which keeps the values next to their names.
    grid->setColumnStretch(2, 1);
    column_->addLayout(grid);
}

void RecordDetailView::addActions()
{
    auto* actions = new QHBoxLayout;
    // A bare pointer is enough for the lambdas: the view shares ownership of the model, and the
    // connections end with the view.
    RecordDetailModel* model = model_.get();
    if (RecordPresentation::offersConfirm(model->record.get())) {
        auto* confirm = new QPushButton("OK", content_);
        confirm->setObjectName("okButton");
        confirm->setStyleSheet("QPushButton { background: #34C759; color: white; padding: 2px 10px; }");
        connect(confirm, &QPushButton::clicked, this, [model] { model->confirm(); });
        actions->addWidget(confirm);
    }
    // Order matters: the last entry is the one coloured red below.
    const std::pair<const char*, std::function<void()>> buttons[] = {
        {"Edit", [model] { model->edit(); }},
        {"Copy", [model] { model->copy(); }},
        {"Delete", [model] { model->remove(); }},
    };
    for (const auto& [title, action] : buttons) {
        auto* button = new QPushButton(title, content_);
        // "Edit" becomes "editButton", matching the "okButton" set by hand above.
        button->setObjectName(QString(title).toLower() + "Button");
        // The connection keeps its own copy of `action`, as the array is gone when this method
        // returns.
        connect(button, &QPushButton::clicked, this, action);
        actions->addWidget(button);
    }
    // Must come before addStretch: the last item is still the Delete button here, whereas a
    // stretch has no widget and widget() would give null.
    actions->itemAt(actions->count() - 1)->widget()->setStyleSheet("QPushButton { color: #FF3B30; }");
    actions->addStretch();
    column_->addLayout(actions);
}

void RecordDetailView::showSheet(bool editing)
{
    // sheet_ tells whether a sheet is up, so a repeated true does not open a second one and a
    // repeated false does nothing.
    if (editing && !sheet_) {
        sheet_ = new EditTranscriptionSheet(*model_, this);
        sheet_->setObjectName("editSheet");
        // Set before show, because a change of modality has no effect on a window already visible.
        sheet_->setWindowModality(Qt::WindowModal);
        sheet_->show();
    } else if (!editing && sheet_) {
        // The sheet may be running its own button's click: let go now, free later.
        EditTranscriptionSheet* closing = std::exchange(sheet_, nullptr);
        closing->hide();
        closing->setParent(nullptr);
        closing->deleteLater();
    }
}

// Four cases: a first message opens a box, a further one changes the open box's text, no message
// closes it, and no message without a box does nothing.
void RecordDetailView::showAlert(const std::optional<std::string>& message)
{
    if (message && !alert_) {
        alert_ = new QMessageBox(QMessageBox::NoIcon, "Error", QString::fromStdString(*message), QMessageBox::Ok, this);
        alert_->setObjectName("errorAlert");
        // However the user closes the box, finished leads to dismissError, which empties
        // errorMessage and so comes back to the last branch here to free the box.
        connect(alert_, &QMessageBox::finished, this, [this] { model_->dismissError(); });
        // open returns at once, unlike exec, so the model's call that published the error is not
        // held up until the user answers.
        alert_->open();
    } else if (message && alert_) {
        alert_->setText(QString::fromStdString(*message));
    } else if (!message && alert_) {
        // alert_ is cleared first, so a call arriving during the closing sees no box. hide does
        // not emit finished, so dismissError is not run again from here.
        QMessageBox* closing = std::exchange(alert_, nullptr);
        closing->hide();
        closing->setParent(nullptr);
        closing->deleteLater();
    }
}

} // namespace tarnwell
