/*
 * Builds a card for one weekly suggestion, either a new term or a prompt addition, and connects
 * its buttons to the model. The constructor installs the column, then adds the header, the
 * payload, the effect text, the error line and the buttons. Button presses pass the model's tasks
 * to perform_, and changes of isBusy or errorMessage come back through refresh().
 */
#include "TarnwellMac/UI/Stats/SuggestionCard.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "TarnwellMac/UI/Shared/BusySpinner.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Shared/SystemImage.hpp"
#include "TarnwellMac/UI/Stats/PromptSuggestionRowModel.hpp"

namespace tarnwell {
namespace {

const QString smallest = "font-size: 10px; color: palette(mid);";
const QString mono = "font-family: monospace; font-size: 11px;";

QLabel* add(QVBoxLayout* column, QWidget* parent, const char* name, const QString& text, const QString& style)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setStyleSheet(style);
    label->setWordWrap(true);
    column->addWidget(label);
    return label;
}

QString guillemets(const std::string& text)
{
    return "«" + qtText(text) + "»";
}

} // namespace

SuggestionCard::SuggestionCard(std::shared_ptr<SuggestionCardModel> model,
                               std::function<void(platform::Task<void>)> perform, QWidget* parent)
    : QFrame(parent), model_(std::move(model)), perform_(std::move(perform))
{
    setObjectName("suggestionCard");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    // Both helpers append to the column installed above, so the order of these calls is the order
    // on the card.
    addHeader();
    addPayload();
    // Asked once, so the effect text and the presence of the Accept button always agree.
    const bool term = model_->canAccept();
    add(column, this, "effect",
        qtText(term ? SuggestionCardModel::termEffectText : SuggestionCardModel::promptEffectText), smallest);
    error_ = add(column, this, "error", "", "font-size: 11px; color: red;");

    auto* buttons = new QHBoxLayout();
    reject_ = new QPushButton("Reject", this);
    reject_->setObjectName("reject");
    buttons->addWidget(reject_);
    // perform_ is a member because both Reject and Accept may need it.
    connect(reject_, &QPushButton::clicked, this, [this] { perform_(model_->reject()); });
    if (term) {
        accept_ = new QPushButton("Accept", this);
        accept_->setObjectName("accept");
        accept_->setDefault(true);
        buttons->addWidget(accept_);
        connect(accept_, &QPushButton::clicked, this, [this] { perform_(model_->accept()); });
    }
    buttons->addStretch();
    busy_ = busySpinner("busy", this);
    buttons->addWidget(busy_);
    column->addLayout(buttons);

    // The subscriptions come after the widgets, because refresh() uses the buttons, the spinner
    // and the error line.
    busySubscription_ = model_->isBusy.subscribe([this](bool) { refresh(); });
    errorSubscription_ = model_->errorMessage.subscribe([this](const auto&) { refresh(); });
    refresh();
}

void SuggestionCard::addHeader()
{
    // The cast relies on the constructor having installed a QVBoxLayout; called earlier, layout()
    // would be null.
    auto* column = static_cast<QVBoxLayout*>(layout());
    auto* header = new QHBoxLayout();
    // The heading follows the suggestion's type, not its payload, so a term that cannot be decoded
    // still appears as "New term" above the raw text.
    const bool term = model_->suggestion().type == SuggestionKind::term;
    auto* icon = new QLabel(this);
    icon->setPixmap(systemImage(term ? "textformat" : "text.quote").pixmap(14, 14));
    header->addWidget(icon);
    auto* title = new QLabel(term ? "New term" : "Prompt addition", this);
    title->setObjectName("kind");
    title->setStyleSheet("font-size: 11px; font-weight: 600; color: #1e6fd9;");
    header->addWidget(title);
    header->addStretch();
    // Three examples show as "3 ex."; with none the label is left out.
    if (const auto examples = model_->exampleCount(); examples > 0) {
        auto* count = new QLabel(QString::number(examples) + " ex.", this);
        count->setObjectName("examples");
        count->setStyleSheet(smallest);
        header->addWidget(count);
    }
    column->addLayout(header);
}

// Tries the payload as a term, then as a prompt, and returns at the first that decodes; otherwise
// a notice and the raw JSON are shown, so the card is never without content.
void SuggestionCard::addPayload()
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (const auto term = model_->decodedTerm()) {
        add(column, this, "spoken", "Whisper: " + guillemets(term->spokenForm), "font-weight: 500;");
        add(column, this, "written", "Should be: " + guillemets(term->writtenForm), "font-weight: 500; color: green;");
        add(column, this, "seen", "Seen " + QString::number(term->occurrences) + " time(s) this week", smallest);
        // An empty reason is filtered here for terms; for prompts shownOf() has already done so.
        if (term->reason && !term->reason->empty()) {
            add(column, this, "reason", qtText(*term->reason), "font-size: 11px; color: palette(mid);");
        }
        return;
    }
    if (model_->decodedPrompt()) {
        // Dereferenced below without a test. shownOf() is empty only when PromptPayload::of()
        // fails, so decodedPrompt() must not accept a payload that PromptPayload::of() rejects.
        const auto shown = PromptSuggestionRowModel::shownOf(model_->suggestion());
        add(column, this, "promptTarget", "Change for normalization prompt", smallest);
        if (shown->currentSnippet) {
            add(column, this, "currentLabel", "Current:", smallest);
            add(column, this, "current", qtText(*shown->currentSnippet), mono + "color: red;");
        }
        add(column, this, "suggestedLabel", qtText(shown->suggestedLabel), smallest);
        add(column, this, "suggested", qtText(shown->suggestedSnippet), mono + "color: green;");
        if (shown->reason) {
            add(column, this, "reason", qtText(*shown->reason), "font-size: 11px; color: palette(mid);");
        }
        return;
    }
    add(column, this, "unparsed", qtText(SuggestionCardModel::unparsedText), "font-size: 11px; color: orange;");
    add(column, this, "raw", qtText(model_->suggestion().payloadJson),
        "font-family: monospace; font-size: 10px; color: palette(mid);");
}

void SuggestionCard::refresh()
{
    const bool busy = model_->isBusy.get();
    reject_->setEnabled(!busy);
    // The Accept button exists only if canAccept() held when the card was built.
    if (accept_ != nullptr) {
        accept_->setEnabled(!busy);
    }
    busy_->setVisible(busy);
    const auto& error = model_->errorMessage.get();
    // Hidden without an error, so the empty line takes no room in the column.
    error_->setVisible(error.has_value());
    error_->setText(qtText(error.value_or("")));
}

} // namespace tarnwell
