/*
 * Builds the row for one prompt suggestion in its constructor; afterwards only the spinner, the
 * Dismiss button and the error line change. Those follow the model: its isBusy and errorMessage
 * subscriptions both lead to refresh(), which reads the two values anew. Copy acts on the model
 * directly, while Dismiss hands the model's task to perform.
 */
#include "TarnwellMac/UI/Stats/PromptSuggestionRow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "TarnwellMac/UI/Shared/BusySpinner.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Shared/SystemImage.hpp"

namespace tarnwell {
namespace {

const QString label = "font-size: 10px; color: palette(mid);";
const QString mono = "font-family: monospace; font-size: 11px;";

// The parent widget owns the label, so callers may drop the result; the constructor keeps only the
// error line, which changes later.
QLabel* add(QVBoxLayout* column, QWidget* parent, const char* name, const QString& text, const QString& style)
{
    auto* line = new QLabel(text, parent);
    line->setObjectName(name);
    line->setStyleSheet(style);
    line->setWordWrap(true);
    column->addWidget(line);
    return line;
}

} // namespace

PromptSuggestionRow::PromptSuggestionRow(std::shared_ptr<PromptSuggestionRowModel> model,
                                         platform::Pasteboard& pasteboard,
                                         std::function<void(platform::Task<void>)> perform, QWidget* parent)
    : QWidget(parent), model_(std::move(model))
{
    setObjectName("promptSuggestionRow");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);

    auto* heading = new QHBoxLayout();
    heading->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setPixmap(systemImage("text.quote").pixmap(14, 14));
    heading->addWidget(icon);
    auto* title = new QLabel("Prompt suggestion", this);
    title->setStyleSheet("font-size: 11px; font-weight: 600;");
    heading->addWidget(title);
    heading->addStretch();
    column->addLayout(heading);

    // The content is chosen once. With a current snippet the row shows it in red above "Replace
    // with:" and the new text; without one, only "Add:" and the new text. A payload that does not
    // decode is shown as raw JSON.
    if (const auto shown = model_->shown()) {
        if (shown->currentSnippet) {
            add(column, this, "currentLabel", "Current:", label);
            add(column, this, "current", qtText(*shown->currentSnippet), mono + "color: red;");
        }
        add(column, this, "suggestedLabel", qtText(shown->suggestedLabel), label);
        add(column, this, "suggested", qtText(shown->suggestedSnippet), mono + "color: green;");
        if (shown->reason) {
            add(column, this, "reason", qtText(*shown->reason), "font-size: 11px; color: palette(mid);");
        }
    } else {
        add(column, this, "raw", qtText(model_->suggestion().payloadJson),
            "font-family: monospace; font-size: 10px; color: palette(mid);");
    }
    error_ = add(column, this, "error", "", "font-size: 11px; color: red;");

    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    auto* copy = new QPushButton("Copy", this);
    copy->setObjectName("copy");
    dismiss_ = new QPushButton("Dismiss", this);
    dismiss_->setObjectName("dismiss");
    actions->addWidget(copy);
    actions->addWidget(dismiss_);
    actions->addStretch();
    busy_ = busySpinner("busy", this);
    actions->addWidget(busy_);
    column->addLayout(actions);

    // The pasteboard is captured by reference and must outlive the row. Passing this as context
    // ends the connection together with the row.
    connect(copy, &QPushButton::clicked, this, [this, &pasteboard] { model_->copy(pasteboard); });
    // perform moves into the handler, its only user. The task holds the model and not the row, so
    // a dismissal may outlast the widget.
    connect(dismiss_, &QPushButton::clicked, this,
            [this, perform = std::move(perform)] { perform(model_->dismiss()); });
    // Subscribed only after error_, busy_ and dismiss_ are set, since refresh() dereferences all
    // three.
    busySubscription_ = model_->isBusy.subscribe([this](bool) { refresh(); });
    errorSubscription_ = model_->errorMessage.subscribe([this](const auto&) { refresh(); });
    // Draws the first state here without relying on the subscriptions to report the current
    // values.
    refresh();
}

void PromptSuggestionRow::refresh()
{
    const bool busy = model_->isBusy.get();
    // Copy stays enabled during a dismissal, as it only reads the suggestion.
    dismiss_->setEnabled(!busy);
    busy_->setVisible(busy);
    const auto& error = model_->errorMessage.get();
    error_->setVisible(error.has_value());
    error_->setText(qtText(error.value_or("")));
}

} // namespace tarnwell
