/*
 * Builds the screen once in the constructor and then keeps it in step with the view model in both
 * directions. Published values call one of three refresh methods, which read the model's present
 * state again instead of using the value passed in. Edits in the two text fields are written back
 * to the model, and the buttons call the model or start its tasks. The widgets must exist before
 * the subscriptions and the first refresh calls, since those use the member pointers without
 * checking them. The first show event starts the load.
 */
#include "TarnwellMac/UI/Stats/VocabularyView.hpp"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "TarnwellMac/UI/Shared/BusySpinner.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Stats/VocabularyLayout.hpp"
#include "TarnwellMac/UI/Shared/ScreenScaffold.hpp"
#include "TarnwellMac/UI/Stats/PromptSuggestionRow.hpp"
#include "TarnwellMac/UI/Stats/TermsDictionaryBox.hpp"
#include "TarnwellMac/UI/Stats/WeeklyReportSection.hpp"

#include <QGroupBox>

namespace tarnwell {
namespace {

// Ends with a semicolon so that further declarations, such as the font weight of the titles, can
// be appended directly.
const QString secondary = "font-size: 11px; color: palette(mid);";

QPlainTextEdit* editor(QVBoxLayout* column, QWidget* parent, const char* name, const QString& title, int minimumHeight)
{
    auto* label = new QLabel(title, parent);
    label->setStyleSheet(secondary + "font-weight: 600;");
    column->addWidget(label);
    auto* text = new QPlainTextEdit(parent);
    text->setObjectName(name);
    text->setMinimumHeight(minimumHeight);
    text->setStyleSheet("font-family: monospace; font-size: 11px; border-radius: 4px; padding: 4px;");
    column->addWidget(text);
    return text;
}

// Writes the model's text into the editor unless it shows it already (so typing keeps the cursor).
void showText(QPlainTextEdit* editor, const std::string& text)
{
    // setPlainText also clears the undo history and emits textChanged, so skipping equal text
    // helps to end the round trip between model and editor.
    if (editor->toPlainText() != qtText(text)) {
        editor->setPlainText(qtText(text));
    }
}

} // namespace

VocabularyView::VocabularyView(std::shared_ptr<VocabularyViewModel> model, platform::Pasteboard& pasteboard,
                               QWidget* parent)
    : QWidget(parent), model_(std::move(model)), pasteboard_(pasteboard)
{
    setObjectName("vocabularyView");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* scaffold = new ScreenScaffold(std::nullopt, this);
    auto perform = [this](platform::Task<void> task) { model_->start(std::move(task)); };
    scaffold->addSection(new WeeklyReportSection(model_->makeWeeklySection(), pasteboard_, perform));
    scaffold->addSection(new TermsDictionaryBox(model_));
    scaffold->addSection(makePromptsBox());
    column->addWidget(scaffold, 1);
    column->addWidget(VocabularyLayout::divider(this));
    column->addWidget(makeSaveBar());

    // The label belongs to no layout, so it floats over the other content; showEvent gives it its
    // place and refreshSaveBar decides whether it is seen.
    loading_ = new QLabel("Loading…", this);
    loading_->setObjectName("loading");
    loading_->setStyleSheet("background: palette(window); border-radius: 6px; padding: 8px;");
    loading_->ensurePolished();
    spinnerInside("screenLoadingSpinner", loading_);

    // Subscribing comes after all widgets are built because the callbacks touch them. The three
    // refresh calls at the end show what the model holds already, without waiting for a first
    // change.
    textSubscriptions_.push_back(model_->normalizationPrompt.subscribe([this](const auto&) { refreshPrompts(); }));
    textSubscriptions_.push_back(model_->editPrompt.subscribe([this](const auto&) { refreshPrompts(); }));
    savingSubscription_ = model_->isSaving.subscribe([this](bool) { refreshSaveBar(); });
    loadingSubscription_ = model_->isLoading.subscribe([this](bool) { refreshSaveBar(); });
    statusSubscription_ = model_->statusMessage.subscribe([this](const auto&) { refreshSaveBar(); });
    savedAtSubscription_ = model_->lastSavedAt.subscribe([this](const auto&) { refreshSaveBar(); });
    latestSubscription_ = model_->weekly().latest().subscribe([this](const auto&) { refreshPromptSuggestions(); });
    refreshPrompts();
    refreshPromptSuggestions();
    refreshSaveBar();
}

QWidget* VocabularyView::makePromptsBox()
{
    auto* box = new QGroupBox("Prompts");
    box->setObjectName("prompts");
    auto* column = new QVBoxLayout(box);
    column->setSpacing(16);
    column->setContentsMargins(4, 4, 4, 4);
    auto* normalization = new QVBoxLayout();
    normalization->setSpacing(6);
    normalization_ = editor(normalization, box, "normalizationPrompt", "Normalization", 180);
    column->addLayout(normalization);
    auto* edit = new QVBoxLayout();
    edit->setSpacing(6);
    edit_ = editor(edit, box, "editPrompt", "Voice Edit", 100);
    column->addLayout(edit);

    // The title and the rows share this container, so refreshPromptSuggestions can hide the whole
    // block, divider included, with one call.
    promptSuggestions_ = new QWidget(box);
    promptSuggestions_->setObjectName("promptSuggestions");
    auto* suggestions = new QVBoxLayout(promptSuggestions_);
    suggestions->setContentsMargins(0, 0, 0, 0);
    suggestions->addWidget(VocabularyLayout::divider(promptSuggestions_));
    promptSuggestionsTitle_ = new QLabel(promptSuggestions_);
    promptSuggestionsTitle_->setObjectName("promptSuggestionsTitle");
    promptSuggestionsTitle_->setStyleSheet(secondary + "font-weight: 600;");
    suggestions->addWidget(promptSuggestionsTitle_);
    promptRows_ = new QVBoxLayout();
    suggestions->addLayout(promptRows_);
    column->addWidget(promptSuggestions_);

    // Only a real difference is written back. When the model changes to "abc", showText fills the
    // editor, this handler finds both equal and stops. When the user types "abcd", the model is
    // assigned, refreshPrompts runs, and showText finds the editor equal and leaves the cursor
    // alone. The voice edit field below works the same way.
    connect(normalization_, &QPlainTextEdit::textChanged, this, [this] {
        if (normalization_->toPlainText() != qtText(model_->normalizationPrompt.get())) {
            model_->normalizationPrompt = normalization_->toPlainText().toStdString();
        }
    });
    connect(edit_, &QPlainTextEdit::textChanged, this, [this] {
        if (edit_->toPlainText() != qtText(model_->editPrompt.get())) {
            model_->editPrompt = edit_->toPlainText().toStdString();
        }
    });
    return box;
}

QWidget* VocabularyView::makeSaveBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName("saveBar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(12);
    status_ = new QLabel(bar);
    status_->setObjectName("status");
    row->addWidget(status_);
    row->addStretch();
    auto* reset = new QPushButton("Reset to Defaults", bar);
    reset->setObjectName("reset");
    row->addWidget(reset);
    savingSpinner_ = busySpinner("savingSpinner", bar);
    row->addWidget(savingSpinner_);
    save_ = new QPushButton(bar);
    save_->setObjectName("save");
    save_->setDefault(true);
    row->addWidget(save_);

    connect(reset, &QPushButton::clicked, this, [this] { model_->resetToDefaults(); });
    connect(save_, &QPushButton::clicked, this, [this] { model_->start(model_->save()); });
    // The platform's save key goes through the button, so it takes the same path as a click and
    // does nothing while a running save has the button disabled.
    auto* shortcut = new QShortcut(QKeySequence::Save, this);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (save_->isEnabled()) {
            save_->click();
        }
    });
    return bar;
}

void VocabularyView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Centres a 120 by 40 box: in a view of 800 by 600, rect().center() is (399, 299), so the
    // label's corner lands at (339, 279). raise() then puts it above its siblings.
    loading_->setGeometry(QRect(QPoint(0, 0), QSize(120, 40)).translated(rect().center() - QPoint(60, 20)));
    loading_->raise();
    // Show events come again whenever the screen is shown again; the flag keeps a later one from
    // loading anew and replacing prompt text that has not been saved.
    if (!loadStarted_) {
        loadStarted_ = true;
        model_->start(model_->loadConfig());
    }
}

void VocabularyView::refreshPrompts()
{
    showText(normalization_, model_->normalizationPrompt.get());
    showText(edit_, model_->editPrompt.get());
}

void VocabularyView::refreshPromptSuggestions()
{
    // The row widgets are rebuilt each time, but the view model hands back the same row model for
    // a suggestion that is still listed, so state kept in that model outlives the rebuild.
    const auto rows = model_->promptSuggestionRows();
    promptSuggestions_->setVisible(!rows.empty());
    promptSuggestionsTitle_->setText("WEEKLY PROMPT SUGGESTIONS (" + QString::number(rows.size()) + ")");
    // Takes out the old dividers along with the old rows, as both were added to this layout.
    VocabularyLayout::clearLater(*promptRows_);
    for (const auto& row : rows) {
        promptRows_->addWidget(new PromptSuggestionRow(
            row, pasteboard_, [this](platform::Task<void> task) { model_->start(std::move(task)); },
            promptSuggestions_));
        promptRows_->addWidget(VocabularyLayout::divider(promptSuggestions_));
    }
}

// Reads all the values it shows afresh, so it does not matter which of the four subscriptions
// called it or in what order they fire.
void VocabularyView::refreshSaveBar()
{
    loading_->setVisible(model_->isLoading.get());
    const bool saving = model_->isSaving.get();
    save_->setText(saving ? "Saving…" : "Save to Cloud");
    savingSpinner_->setVisible(saving);
    save_->setEnabled(!saving);
    // A status message takes precedence over the time of the last save. After a successful save
    // the success text is shown; once addTerm clears the status, the label falls back to the "Last
    // saved" line.
    if (const auto& status = model_->statusMessage.get()) {
        status_->setText(qtText(*status));
        status_->setStyleSheet(QString("font-size: 11px; color: ") + (model_->isStatusFailure() ? "red;" : "green;"));
    } else if (const auto& savedAt = model_->lastSavedAt.get()) {
        // The time point is cut to whole seconds since the epoch, which Qt turns into local time;
        // only the time of day is shown, in the system locale's short format.
        const auto time = QDateTime::fromSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::seconds>(savedAt->time_since_epoch()).count());
        status_->setText("Last saved: " + QLocale::system().toString(time.time(), QLocale::ShortFormat));
        status_->setStyleSheet(secondary);
    } else {
        status_->setText("");
    }
}

} // namespace tarnwell
