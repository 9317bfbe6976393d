/*
 * Builds the box's widgets once, then keeps them in step with the view model. Typing and clicks go
 * to the model; its published values come back through subscriptions, which call one of three
 * refresh functions: for the add row, the term list or the suggestions. Each of these reads the
 * model's current state rather than the value it was notified with, so it can be called at any
 * time once the widgets exist.
 */
#include "TarnwellMac/UI/Stats/TermsDictionaryBox.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "TarnwellMac/UI/Shared/BusySpinner.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Stats/VocabularyLayout.hpp"
#include "TarnwellMac/UI/Shared/SystemImage.hpp"
#include "TarnwellMac/UI/Stats/SuggestionCard.hpp"

namespace tarnwell {
namespace {

// Ends with a semicolon so that further declarations can be appended, as the titles and list notes
// do.
const QString secondary = "font-size: 11px; color: palette(mid);";

// Writes the model's text into the field unless it shows it already (so typing keeps the cursor).
void showText(QLineEdit* field, const std::string& text)
{
    if (field->text() != qtText(text)) {
        field->setText(qtText(text));
    }
}

} // namespace

// The order matters: the refresh functions use the widget pointers without checking them, so every
// widget is created before the first subscription. The three calls at the end show the state the
// model already has.
TermsDictionaryBox::TermsDictionaryBox(std::shared_ptr<VocabularyViewModel> model, QWidget* parent)
    : QGroupBox(parent), model_(std::move(model))
{
    setObjectName("termsDictionary");
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    column->setContentsMargins(4, 4, 4, 4);

    auto* addTitle = new QLabel("Add Term", this);
    addTitle->setStyleSheet(secondary + "font-weight: 600;");
    column->addWidget(addTitle);
    auto* explanation =
        new QLabel("Enter the written form and optionally a spoken form that Whisper mis-transcribes.", this);
    explanation->setStyleSheet(secondary);
    explanation->setWordWrap(true);
    column->addWidget(explanation);
    auto* fields = new QHBoxLayout();
    fields->setSpacing(8);
    term_ = new QLineEdit(this);
    term_->setObjectName("newTerm");
    term_->setPlaceholderText("Term (written form)");
    hint_ = new QLineEdit(this);
    hint_->setObjectName("newHint");
    hint_->setPlaceholderText("Hint / spoken form (optional)");
    fields->addWidget(term_);
    fields->addWidget(hint_);
    column->addLayout(fields);

    // The warning and the button share this container, so one setVisible() hides or shows the
    // whole row.
    addArea_ = new QWidget(this);
    auto* addRow = new QHBoxLayout(addArea_);
    addRow->setContentsMargins(0, 0, 0, 0);
    duplicate_ = new QLabel(addArea_);
    duplicate_->setObjectName("duplicate");
    duplicate_->setStyleSheet("font-size: 11px; color: orange;");
    addRow->addWidget(duplicate_);
    addRow->addStretch();
    add_ = new QPushButton(systemImage("plus.circle.fill"), "", addArea_);
    add_->setObjectName("add");
    addRow->addWidget(add_);
    column->addWidget(addArea_);
    column->addWidget(VocabularyLayout::divider(this));

    auto* filterRow = new QWidget(this);
    filterRow->setObjectName("filterRow");
    // The selector limits the background and rounding to this widget; without it, the labels and
    // fields inside would take them on too.
    filterRow->setStyleSheet("#filterRow { background: palette(base); border-radius: 6px; }");
    auto* filterLayout = new QHBoxLayout(filterRow);
    filterLayout->setContentsMargins(8, 6, 8, 6);
    filterLayout->setSpacing(8);
    auto* glass = new QLabel(filterRow);
    glass->setPixmap(systemImage("magnifyingglass").pixmap(14, 14));
    filterLayout->addWidget(glass);
    filter_ = new QLineEdit(filterRow);
    filter_->setObjectName("filter");
    filter_->setPlaceholderText("Filter terms…");
    filter_->setFrame(false);
    filterLayout->addWidget(filter_, 1);
    column->addWidget(filterRow);

    // Holds only the term rows, their dividers and the notes, so it can be emptied and refilled
    // without touching the rest of the column.
    list_ = new QVBoxLayout();
    list_->setSpacing(0);
    column->addLayout(list_);

    suggestions_ = new QWidget(this);
    suggestions_->setObjectName("termSuggestions");
    auto* suggestionsColumn = new QVBoxLayout(suggestions_);
    suggestionsColumn->setContentsMargins(0, 0, 0, 0);
    suggestionsColumn->addWidget(VocabularyLayout::divider(suggestions_));
    suggestionsTitle_ = new QLabel(suggestions_);
    suggestionsTitle_->setObjectName("suggestionsTitle");
    suggestionsTitle_->setStyleSheet(secondary + "font-weight: 600;");
    suggestionsColumn->addWidget(suggestionsTitle_);
    suggestionsLoading_ = new QLabel("Loading suggestions…", suggestions_);
    suggestionsLoading_->setObjectName("suggestionsLoading");
    suggestionsLoading_->setStyleSheet(secondary);
    spinnerInside("suggestionsLoadingSpinner", suggestionsLoading_);
    suggestionsColumn->addWidget(suggestionsLoading_);
    // A layout of its own for the cards: clearing it leaves the title and the loading label above
    // in place.
    cards_ = new QVBoxLayout();
    suggestionsColumn->addLayout(cards_);
    column->addWidget(suggestions_);

    // textEdited fires for the user's edits but not for setText(), so text written by showText()
    // is not sent back to the model and no loop arises.
    connect(term_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->newTerm = text.toStdString(); });
    connect(hint_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->newHint = text.toStdString(); });
    connect(filter_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_->filterText = text.toStdString(); });
    connect(add_, &QPushButton::clicked, this, [this] { model_->addTerm(); });

    // The add row depends on the terms as well: adding or removing one can change whether the text
    // being typed is a duplicate.
    termsSubscription_ = model_->terms.subscribe([this](const auto&) {
        refreshList();
        refreshAddRow();
    });
    newTermSubscription_ = model_->newTerm.subscribe([this](const auto&) { refreshAddRow(); });
    newHintSubscription_ = model_->newHint.subscribe([this](const auto&) { refreshAddRow(); });
    filterSubscription_ = model_->filterText.subscribe([this](const auto&) { refreshList(); });
    // Both the report and its refreshing flag decide what the suggestions area shows, so either
    // change redraws it.
    latestSubscription_ = model_->weekly().latest().subscribe([this](const auto&) { refreshSuggestions(); });
    refreshingSubscription_ = model_->weekly().isRefreshing().subscribe([this](bool) { refreshSuggestions(); });
    refreshAddRow();
    refreshList();
    refreshSuggestions();
}

// Copies the pending term and hint into the fields, then sets the row below them. Going through
// showText() matters here, as this runs again after each keystroke that changes the model.
void TermsDictionaryBox::refreshAddRow()
{
    showText(term_, model_->newTerm.get());
    showText(hint_, model_->newHint.get());
    addArea_->setVisible(!model_->trimmedNewTerm().empty());
    // One answer drives both the warning and the button, so Add is disabled exactly when the
    // warning is up.
    const bool duplicate = model_->isNewTermDuplicate();
    duplicate_->setVisible(duplicate);
    duplicate_->setText("⚠ " + qtText(model_->duplicateText()));
    add_->setText(qtText(model_->addButtonTitle()));
    add_->setEnabled(!duplicate);
}

// Rebuilds the whole list from the model instead of patching rows, and runs for a change of the
// terms as well as of the filter. The title and filter field are updated first, because the empty
// cases below return early.
void TermsDictionaryBox::refreshList()
{
    setTitle(qtText(model_->termsTitle()));
    showText(filter_, model_->filterText.get());
    // This can run inside the click of a row's own delete button, since removeTerm() changes the
    // terms this list follows. The old rows must therefore not be destroyed on the spot.
    VocabularyLayout::clearLater(*list_);
    // The note goes into list_ like a row, so the next rebuild removes it too.
    auto note = [this](const QString& text) {
        auto* label = new QLabel(text, this);
        label->setObjectName("listNote");
        label->setStyleSheet(secondary + "padding: 4px 0;");
        list_->addWidget(label);
    };
    // Tested before the filter, so that an empty dictionary gets its own text and not the one for
    // a filter without matches.
    if (model_->terms.get().empty()) {
        note(qtText(VocabularyViewModel::emptyTermsText));
        return;
    }
    const auto shown = model_->filteredTerms();
    if (shown.empty()) {
        note(qtText(model_->noMatchText()));
        return;
    }
    // Each term adds two widgets, its row and a divider, the last one included: three terms give
    // six.
    for (const auto& term : shown) {
        auto* row = new QWidget(this);
        row->setObjectName("termRow");
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 5, 0, 5);
        auto* text = new QVBoxLayout();
        text->setSpacing(2);
        auto* written = new QLabel(qtText(term.term), row);
        written->setObjectName("term");
        written->setStyleSheet("font-weight: bold;");
        text->addWidget(written);
        // No label is made for an empty hint, so such a row is one line high.
        if (!term.hint.empty()) {
            auto* hint = new QLabel(qtText(term.hint), row);
            hint->setObjectName("hint");
            hint->setStyleSheet(secondary);
            text->addWidget(hint);
        }
        layout->addLayout(text);
        layout->addStretch();
        const QIcon trash = systemImage("trash");
        // Without an icon theme the button would be blank: it says what it does instead.
        auto* remove = new QPushButton(trash, trash.isNull() ? "Delete" : "", row);
        remove->setObjectName("delete");
        remove->setToolTip("Delete");
        remove->setFlat(true);
        remove->setStyleSheet("color: red;");
        // The term is captured by copy, because `shown` is gone by the time the button is clicked.
        connect(remove, &QPushButton::clicked, this, [this, written = term.term] { model_->removeTerm(written); });
        layout->addWidget(remove);
        list_->addWidget(row);
        list_->addWidget(VocabularyLayout::divider(this));
    }
}

// Sets the title and visibility, then replaces all the cards with new ones from the model.
void TermsDictionaryBox::refreshSuggestions()
{
    suggestions_->setVisible(model_->showsTermSuggestions());
    const auto cards = model_->termSuggestionCards();
    suggestionsTitle_->setText("WEEKLY SUGGESTIONS (" + QString::number(cards.size()) + ")");
    const bool loading = model_->showsSuggestionsLoading();
    suggestionsLoading_->setVisible(loading);
    VocabularyLayout::clearLater(*cards_);
    // While loading, the old cards have already been taken out and only the label remains; the
    // cards return with the refresh that finds loading over.
    if (loading) {
        return;
    }
    for (const auto& card : cards) {
        // The card does not start its own tasks: it hands them to this callback, which passes them
        // to the view model.
        cards_->addWidget(new SuggestionCard(
            card, [this](platform::Task<void> task) { model_->start(std::move(task)); }, suggestions_));
        cards_->addWidget(VocabularyLayout::divider(suggestions_));
    }
}

} // namespace tarnwell
