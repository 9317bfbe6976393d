/*
 * Builds all the card's widgets once, in a fixed column, and from then on only shows, hides and
 * refills them. The constructor wires the buttons to the model's actions and subscribes to five
 * values of the weekly service, and each change runs the same full redraw. The redraw reads the
 * model again instead of using the value it was handed, because most parts depend on several
 * values together. A click only passes the model's task to `perform_` and changes no widget
 * itself; what it leads to appears when the service publishes it.
 */
#include "TarnwellMac/UI/Stats/WeeklyReportSection.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"
#include "TarnwellMac/UI/Shared/BusySpinner.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Shared/SystemImage.hpp"
#include "TarnwellMac/UI/Stats/VocabularyLayout.hpp"

namespace tarnwell {
namespace {

// The parent owns the label, so a caller that never changes it later need not keep the pointer.
// Wrapping lets long text, such as a summary or an error, grow downwards instead of widening the
// card.
QLabel* labelOf(QWidget* parent, const char* name, const QString& text, const QString& style)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setStyleSheet(style);
    label->setWordWrap(true);
    return label;
}

// Serves the two failure buttons, whose text and icon never change. The Generate button is built
// by hand because each redraw sets both of its own.
QPushButton* buttonOf(QWidget* parent, const char* name, const QString& text, std::string_view icon)
{
    auto* button = new QPushButton(systemImage(icon), text, parent);
    button->setObjectName(name);
    return button;
}

// Ends with a semicolon so that further declarations can be appended, as in `caption + "color:
// red;"`.
const QString caption = "font-size: 11px;";
const QString secondary = "font-size: 11px; color: palette(mid);";

} // namespace

// The widgets must all exist before the first subscription, since a redraw touches nearly every
// one of them. The pasteboard is held by reference and has to outlive the card.
WeeklyReportSection::WeeklyReportSection(std::shared_ptr<WeeklyReportSectionModel> model,
                                         platform::Pasteboard& pasteboard,
                                         std::function<void(platform::Task<void>)> perform, QWidget* parent)
    : QGroupBox("Weekly Insights", parent),
      model_(std::move(model)),
      pasteboard_(pasteboard),
      perform_(std::move(perform))
{
    setObjectName("weeklyReportSection");
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    column->setContentsMargins(4, 4, 4, 4);

    loading_ = labelOf(this, "loading", "Loading weekly report…", secondary);
    // No pointer to this spinner is kept: redraws switch only the label it was given.
    spinnerInside("loadingSpinner", loading_);
    noReport_ = labelOf(this, "noReport", qtText(WeeklyReportSectionModel::noReportText), secondary);
    unreadable_ = labelOf(this, "unreadable", qtText(WeeklyReportSectionModel::unreadableText), secondary);
    keyringLocked_ = labelOf(this, "keyringLocked", qtText(IdentityUnavailableError::message), secondary);
    pending_ = labelOf(this, "pending", "⏳ Generating…", caption);

    // Both lines sit in one widget so that a single setVisible shows or hides them together.
    submitted_ = new QWidget(this);
    submitted_->setObjectName("submitted");
    auto* submittedColumn = new QVBoxLayout(submitted_);
    submittedColumn->setContentsMargins(0, 0, 0, 0);
    submittedColumn->setSpacing(2);
    auto* preparing = labelOf(submitted_, "preparing", "Report is being prepared…", caption + "font-weight: 500;");
    spinnerInside("preparingSpinner", preparing);
    submittedColumn->addWidget(preparing);
    submittedColumn->addWidget(labelOf(submitted_, "preparingNote", "Usually 5–10 minutes. You can close the app.",
                                       "font-size: 10px; color: palette(mid);"));

    success_ = labelOf(this, "success", "", caption + "font-weight: 500;");

    failure_ = new QFrame(this);
    failure_->setObjectName("failureBox");
    // The selector matches the object name set just above, which keeps the background and border
    // off the labels and buttons inside. Renaming the object without changing the selector would
    // lose the box. The alpha values are out of 255: 20 is about 8% and 77 about 30%.
    failure_->setStyleSheet("#failureBox { background: rgba(255,0,0,20); border: 1px solid rgba(255,0,0,77); "
                            "border-radius: 8px; }");
    auto* failureColumn = new QVBoxLayout(failure_);
    failureColumn->setContentsMargins(10, 10, 10, 10);
    failureColumn->setSpacing(8);
    failureColumn->addWidget(
        labelOf(failure_, "failureTitle", "⚠ Weekly report failed to generate", "font-weight: 600; color: red;"));
    failureReason_ = labelOf(failure_, "failureReason", "", "font-size: 10px; color: palette(mid);");
    failureColumn->addWidget(failureReason_);
    auto* failureButtons = new QHBoxLayout();
    failureButtons->setSpacing(12);
    auto* retry = buttonOf(failure_, "retryNow", "Retry now", "arrow.clockwise");
    retry->setStyleSheet("color: red;");
    auto* copy = buttonOf(failure_, "copyError", "Copy error", "doc.on.doc");
    failureButtons->addWidget(retry);
    failureButtons->addWidget(copy);
    failureButtons->addStretch();
    failureColumn->addLayout(failureButtons);

    abandoned_ = new QWidget(this);
    abandoned_->setObjectName("abandoned");
    auto* abandonedRow = new QHBoxLayout(abandoned_);
    abandonedRow->setContentsMargins(0, 0, 0, 0);
    abandonedRow->addWidget(labelOf(abandoned_, "abandonedLabel", "⛔ Run abandoned", caption + "color: red;"));
    abandonedRow->addStretch();
    auto* tryAgain = new QPushButton("Try Again", abandoned_);
    tryAgain->setObjectName("tryAgain");
    abandonedRow->addWidget(tryAgain);

    summary_ = labelOf(this, "summary", "", "color: palette(mid);");
    requestError_ = labelOf(this, "requestError", "", caption + "color: red;");

    // This is the order from top to bottom. Hidden widgets take no room in the layout, so the
    // parts that do not apply leave no gaps. The element type is spelled out because the list
    // mixes labels, a frame and plain widgets.
    for (QWidget* part : std::vector<QWidget*>{loading_, noReport_, unreadable_, keyringLocked_, pending_, submitted_,
                                               success_, failure_, abandoned_, summary_, requestError_}) {
        column->addWidget(part);
    }
    column->addWidget(VocabularyLayout::divider(this));

    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    generate_ = new QPushButton(this);
    generate_->setObjectName("generate");
    generate_->setDefault(true);
    actions->addWidget(generate_);
    generateSpinner_ = busySpinner("generateSpinner", this);
    actions->addWidget(generateSpinner_);
    actions->addStretch();
    actions->addWidget(
        labelOf(this, "manualNote", "Manual trigger for testing", "font-size: 10px; color: palette(mid);"));
    column->addLayout(actions);

    // Each lambda asks the model for its task at the moment of the click, so a retry concerns the
    // report held then. Copying the error is the exception: it finishes at once and needs no task.
    connect(generate_, &QPushButton::clicked, this, [this] { perform_(model_->generate()); });
    connect(retry, &QPushButton::clicked, this, [this] { perform_(model_->retryNow()); });
    connect(tryAgain, &QPushButton::clicked, this, [this] { perform_(model_->tryAgain()); });
    connect(copy, &QPushButton::clicked, this, [this] { model_->copyError(pasteboard_); });

    // The handlers capture a bare `this`, so the subscriptions are kept in members of the card.
    // The closing refresh() draws the first state, so the card does not rely on subscribing to
    // report the current values.
    auto& service = model_->service();
    latestSubscription_ = service.latest().subscribe([this](const auto&) { refresh(); });
    refreshingSubscription_ = service.isRefreshing().subscribe([this](const auto&) { refresh(); });
    errorSubscription_ = service.lastError().subscribe([this](const auto&) { refresh(); });
    unreadableSubscription_ = service.latestUnreadable().subscribe([this](const auto&) { refresh(); });
    identitySubscription_ = service.identityUnavailable().subscribe([this](const auto&) { refresh(); });
    refresh();
}

// Can run any number of times in a row, as it sets every changing part from the model. At most one
// of the four status lines is visible; once a report is held all four are hidden and a banner
// takes their place.
void WeeklyReportSection::refresh()
{
    const auto status = model_->status();
    loading_->setVisible(status == WeeklyReportSectionModel::Status::loading);
    noReport_->setVisible(status == WeeklyReportSectionModel::Status::noReport);
    unreadable_->setVisible(status == WeeklyReportSectionModel::Status::unreadable);
    keyringLocked_->setVisible(status == WeeklyReportSectionModel::Status::keyringLocked);
    // Every banner goes off first, so showBanner only has to turn one on. Without this, a report
    // going from pending to success would show both.
    for (QWidget* banner : std::vector<QWidget*>{pending_, submitted_, success_, failure_, abandoned_}) {
        banner->setVisible(false);
    }
    if (const auto& latest = model_->service().latest().get()) {
        showBanner(*latest);
    }
    // Summary and request error do not depend on the banner and can appear beneath any of them.
    // When absent, their text is emptied as well as hidden, so nothing stale remains in the label.
    const auto summary = model_->summary();
    summary_->setVisible(summary.has_value());
    summary_->setText(qtText(summary.value_or("")));
    const auto error = model_->requestErrorText();
    requestError_->setVisible(error.has_value());
    requestError_->setText(qtText(error.value_or("")));

    generate_->setText(qtText(model_->buttonTitle()));
    generate_->setIcon(systemImage(model_->isBusy() ? "hourglass" : "arrow.clockwise"));
    generate_->setEnabled(!model_->isGenerateDisabled());
    generateSpinner_->setVisible(model_->isBusy());
    // An empty help text removes the tool tip left by an earlier redraw.
    generate_->setToolTip(qtText(model_->disabledHelp()));
}

// Expects all banners to be hidden already and shows the one for the report's status.
void WeeklyReportSection::showBanner(const WeeklyReport& report)
{
    switch (report.status) {
    case ReportStatus::pending:
        pending_->setVisible(true);
        break;
    case ReportStatus::submitted:
        submitted_->setVisible(true);
        break;
    case ReportStatus::success:
        success_->setText("✔ Week of " + qtText(report.weekStart));
        success_->setVisible(true);
        break;
    case ReportStatus::failed:
        // The text comes from the model rather than from `report` because the model supplies the
        // wording for a failure without a reason.
        failureReason_->setText(qtText(model_->failureText()));
        failure_->setVisible(true);
        break;
    case ReportStatus::abandoned:
        abandoned_->setVisible(true);
        break;
    }
}

} // namespace tarnwell
