/*
 * Builds the Account settings page as one scrolling column of Qt widgets and keeps it in step with
 * an AccountViewModel. The constructor builds the rows and dialogs, then subscribes, then draws
 * once; that order matters because the render functions dereference widget pointers which the
 * build functions set. User input goes from widget signals into model values or model calls, and
 * nothing is decided here. Changes come back through subscriptions that redraw from the model's
 * current state, including which dialog is open. Showing and hiding the page start and stop the
 * model's loading run.
 */
#include "TarnwellMac/UI/Settings/AccountView.hpp"

#include "TarnwellCore/Commercial/AccountDeletionCopy.hpp"
#include "TarnwellMac/UI/Settings/DeviceLinkSection.hpp"
#include "TarnwellMac/UI/Settings/KeyEntryRow.hpp"
#include "TarnwellMac/UI/Settings/SettingsScreenLayout.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>

namespace tarnwell {

namespace layout = SettingsScreenLayout;

namespace {

constexpr int spinnerWidth = 28;

// Bare declarations without a selector, so the text can be set on a button directly or placed
// inside a QPushButton rule, as destructiveButton does.
QString smallButtonStyle()
{
    return QString("font-size: %1px; padding: 2px 8px;").arg(layout::captionSize);
}

QPushButton* smallButton(std::string_view title, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(qtText(title), parent);
    button->setObjectName(name);
    button->setStyleSheet(smallButtonStyle());
    return button;
}

QPushButton* destructiveButton(std::string_view title, const char* name, QWidget* parent)
{
    QPushButton* button = smallButton(title, name, parent);
    // This replaces the sheet that smallButton set, so the small style is repeated inside the
    // rule. The separate disabled rule is needed because the red would otherwise also colour a
    // button that cannot be pressed.
    button->setStyleSheet(
        QString("QPushButton { %1 color: %2; } QPushButton:disabled { color: %3; }")
            .arg(smallButtonStyle(), layout::colourName(StateColour::red), layout::colourName(StateColour::secondary)));
    return button;
}

QProgressBar* spinner(const char* name, QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    // An empty range puts a QProgressBar into its busy mode, which moves without showing progress.
    // No value ever has to be set on it.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(spinnerWidth, 8);
    return bar;
}

QLabel* captionLabel(std::string_view text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(qtText(text), parent);
    label->setObjectName(name);
    label->setStyleSheet(layout::captionStyle());
    label->setWordWrap(true);
    return label;
}

// A group box whose title carries its icon's stand-in glyph.
QGroupBox* groupBox(std::string_view systemIcon, std::string_view title, const char* name, QWidget* parent)
{
    // A lone '&' would read as a shortcut marker.
    auto* box = new QGroupBox(layout::symbol(systemIcon) + " " + qtText(title).replace("&", "&&"), parent);
    box->setObjectName(name);
    // The title holds just the glyph, so the icon's own name is kept as a dynamic property on the
    // box.
    box->setProperty("systemImage", qtText(systemIcon));
    return box;
}

// Adds a horizontal row to the column, with the shared side margin and the given space above and
// below. The row joins the column before it is filled, so the column owns it and widgets added
// later get the column's widget as their parent.
QBoxLayout* paddedRow(QBoxLayout& column, int top, int bottom)
{
    auto* row = new QHBoxLayout();
    row->setContentsMargins(layout::margin, top, layout::margin, bottom);
    column.addLayout(row);
    return row;
}

// A confirmation with the system's look: the title, the message, then a destructive action and
// Cancel. `confirm` runs for the destructive action, `cancel` for Cancel or a dismissal.
QMessageBox* confirmation(std::string_view title, const QString& message, std::string_view action, const char* name,
                          QWidget* parent, ConfirmationPrompt& prompt)
{
    auto* box = new QMessageBox(QMessageBox::Warning, qtText(title), qtText(title), QMessageBox::NoButton, parent);
    box->setObjectName(name);
    box->setInformativeText(message);
    QPushButton* destructive = box->addButton(qtText(action), QMessageBox::DestructiveRole);
    destructive->setObjectName("confirm");
    QPushButton* cancelButton = box->addButton(QMessageBox::Cancel);
    cancelButton->setObjectName("cancel");
    // Escape and the window's close button now count as a click on Cancel, so the handler below
    // sees cancelButton in both cases.
    box->setEscapeButton(cancelButton);
    // Return must never destroy anything by itself.
    box->setDefaultButton(cancelButton);
    // The clicked button is compared instead of the result code, since a button added with custom
    // text has no standard code. Qt emits finished for a click or a dismissal but not for hide(),
    // so closing the box from showWhile does not answer the prompt. The prompt is held by
    // reference and belongs to the model, which therefore has to outlive the box.
    QObject::connect(box, &QMessageBox::finished, box, [box, destructive, &prompt](int) {
        if (box->clickedButton() == destructive) {
            prompt.confirm();
        } else {
            prompt.cancel();
        }
    });
    return box;
}

// Brings a dialog into the wanted state and does nothing if it is already there. renderDialogs
// calls this for all five dialogs whenever one of their values changes, so four of them usually
// need no action.
void showWhile(QDialog& dialog, bool shown)
{
    if (shown && !dialog.isVisible()) {
        // open() returns at once, unlike exec(), so the model's change callback that led here is
        // not held up by a nested event loop.
        dialog.open();
    } else if (!shown && dialog.isVisible()) {
        dialog.hide();
    }
}

} // namespace

// The model is kept by reference and must outlive the view. The page content goes into a child
// widget with its own column layout, while the dialogs are children of the view itself.
AccountView::AccountView(AccountViewModel& model, QWidget* parent) : QScrollArea(parent), model_(model)
{
    setObjectName("accountView");
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto* content = new QWidget();
    QBoxLayout* column = layout::column(*content);
    layout::header(*column, "person.circle.fill", "Account", caption);
    layout::divider(*column);
    buildStatusRow(*column);
    layout::divider(*column);
    auto* devices = new DeviceLinkSection(model_.mainExecutor(), model_.clock(), model_.makeDeviceLinkModel(), content);
    devices->setObjectName("deviceLinkSection");
    paddedRow(*column, 12, 12)->addWidget(devices);
    layout::divider(*column);
    buildOwnKeys(*column);
    buildDataAndPrivacy(*column);
    column->addStretch(1);
    // The scroll area takes ownership of the content here. Qt wants the content's layout in place
    // before this call, so it comes after all rows are added.
    setWidget(content);

    buildDialogs();
    subscribe();
    // The first draw: the subscriptions report changes, while the model may already hold values
    // from before this view existed, an open confirmation among them.
    render();
    renderDialogs();
}

// The button and the spinner share one place in the row, and render() shows one or the other. A
// refresh in progress therefore leaves nothing to click.
void AccountView::buildStatusRow(QBoxLayout& column)
{
    QWidget* parent = column.parentWidget();
    QBoxLayout* row = paddedRow(column, 0, 12);
    row->setSpacing(8);
    refreshButton_ = smallButton("Refresh Status", "refreshStatus", parent);
    refreshSpinner_ = spinner("refreshSpinner", parent);
    refreshMessage_ = captionLabel("", "statusRefreshMessage", parent);
    row->addWidget(refreshButton_);
    row->addWidget(refreshSpinner_);
    row->addWidget(refreshMessage_);
    row->addStretch(1);
    QObject::connect(refreshButton_, &QPushButton::clicked, this, [this] { model_.start(model_.refreshStatus()); });
}

// Lays out the Groq and Gemini key rows in a group box, then the routing switch and the storage
// notes below it. Each KeyEntryRow gets its own row model from the view model, so the key fields
// need no handling in render().
void AccountView::buildOwnKeys(QBoxLayout& column)
{
    QWidget* parent = column.parentWidget();
    QBoxLayout* boxRow = paddedRow(column, 12, 0);
    QGroupBox* box = groupBox("key.fill", "BYOK — Bring Your Own Keys", "ownKeys", parent);
    auto* rows = new QVBoxLayout(box);
    rows->setSpacing(0);
    auto* groqRow = new KeyEntryRow(model_.makeKeyRow(BYOKProvider::groq), box);
    groqRow->setObjectName("groqKeyRow");
    auto* geminiRow = new KeyEntryRow(model_.makeKeyRow(BYOKProvider::gemini), box);
    geminiRow->setObjectName("geminiKeyRow");
    rows->addWidget(groqRow);
    rows->addSpacing(4);
    auto* line = new QFrame(box);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    rows->addWidget(line);
    rows->addSpacing(4);
    rows->addWidget(geminiRow);
    boxRow->addWidget(box);

    QBoxLayout* switchRow = paddedRow(column, 12, 12);
    byokSwitch_ = new QCheckBox("Enable direct vendor routing with my keys", parent);
    byokSwitch_->setObjectName("byokSwitch");
    switchRow->addWidget(byokSwitch_);
    // toggled fires for setChecked as well as for clicks, which is why render() blocks the
    // switch's signals while it copies the model's value. The write to byokEnabled is what sets
    // off the model's check and saving of the choice.
    QObject::connect(byokSwitch_, &QCheckBox::toggled, this, [this](bool on) { model_.byokEnabled = on; });
    layout::divider(column);

    QBoxLayout* note = paddedRow(column, 10, 10);
    note->setSpacing(6);
    QLabel* key = layout::icon("key.fill", layout::captionSize + 2, StateColour::secondary, parent);
    key->setAlignment(Qt::AlignTop);
    note->addWidget(key, 0, Qt::AlignTop);
    // The note is read once, while the page is built; render() does not set it again.
    note->addWidget(captionLabel(model_.keyStorageNote(), "keyStorageNote", parent), 1);
    buildSecondIdentityNote(column);
    layout::divider(column);
}

void AccountView::buildSecondIdentityNote(QBoxLayout& column)
{
    // A widget of its own rather than a nested layout, because a layout cannot be hidden. One
    // setVisible call in render() then removes the icon, the text and their margins together.
    secondIdentityRow_ = new QWidget(column.parentWidget());
    secondIdentityRow_->setObjectName("secondIdentityRow");
    auto* row = new QHBoxLayout(secondIdentityRow_);
    row->setContentsMargins(layout::margin, 0, layout::margin, 10);
    row->setSpacing(6);
    QLabel* warning =
        layout::icon("exclamationmark.triangle.fill", layout::captionSize + 2, StateColour::orange, secondIdentityRow_);
    row->addWidget(warning, 0, Qt::AlignTop);
    secondIdentityNote_ = captionLabel("", "secondIdentityNote", secondIdentityRow_);
    row->addWidget(secondIdentityNote_, 1);
    column.addWidget(secondIdentityRow_);
}

// Holds the sync switch, the three deletion buttons, the busy row and the result line. The last
// two are shared: a sync update and any of the deletions use the same busy row, and failures of
// the sync setting are also written to the result line.
void AccountView::buildDataAndPrivacy(QBoxLayout& column)
{
    QWidget* parent = column.parentWidget();
    QBoxLayout* boxRow = paddedRow(column, 4, 12);
    // groupBox doubles the ampersand, so Qt receives "Data && Privacy" and draws "Data & Privacy".
    QGroupBox* box = groupBox("lock.shield", "Data & Privacy", "dataAndPrivacy", parent);
    auto* rows = new QVBoxLayout(box);
    rows->setSpacing(10);
    rows->setContentsMargins(8, 4, 8, 4);

    syncSwitch_ = new QCheckBox("Sync dictation history to server", box);
    syncSwitch_->setObjectName("syncSwitch");
    QObject::connect(syncSwitch_, &QCheckBox::toggled, this, [this](bool on) { model_.syncEnabled = on; });
    rows->addWidget(syncSwitch_);
    rows->addWidget(captionLabel(syncExplanation, "syncExplanation", box));
    auto* line = new QFrame(box);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    rows->addWidget(line);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    deleteServerOnlyButton_ = destructiveButton("Delete from server only", "deleteServerOnly", box);
    deleteEverythingButton_ = destructiveButton("Delete everything", "deleteEverything", box);
    deleteAccountButton_ = destructiveButton("Delete account", "deleteAccount", box);
    buttons->addWidget(deleteServerOnlyButton_);
    buttons->addWidget(deleteEverythingButton_);
    buttons->addWidget(deleteAccountButton_);
    buttons->addStretch(1);
    rows->addLayout(buttons);
    // The three buttons only ask. Each prompt was built in the model with the flag that
    // renderDialogs reads and the action to run on confirmation, so no deletion starts from a
    // click here.
    QObject::connect(deleteServerOnlyButton_, &QPushButton::clicked, this,
                     [this] { model_.deleteServerOnlyPrompt.ask(); });
    QObject::connect(deleteEverythingButton_, &QPushButton::clicked, this,
                     [this] { model_.deleteEverythingPrompt.ask(); });
    QObject::connect(deleteAccountButton_, &QPushButton::clicked, this, [this] { model_.deleteAccountPrompt.ask(); });

    workingRow_ = new QWidget(box);
    workingRow_->setObjectName("workingRow");
    auto* working = new QHBoxLayout(workingRow_);
    working->setContentsMargins(0, 0, 0, 0);
    working->setSpacing(6);
    working->addWidget(spinner("workingSpinner", workingRow_));
    working->addWidget(captionLabel("Working…", "workingText", workingRow_));
    working->addStretch(1);
    rows->addWidget(workingRow_);

    // The line gets no style here because its colour depends on the outcome; render() sets the
    // colour together with the text.
    resultLine_ = new QLabel(box);
    resultLine_->setObjectName("resultLine");
    resultLine_->setWordWrap(true);
    rows->addWidget(resultLine_);
    boxRow->addWidget(box);
}

// Creates the dialogs once, hidden, and leaves showing them to renderDialogs. Deleting the account
// takes two of them: "Continue" in the first runs the prompt's action in the model, which opens
// the typed confirmation, and only a correct word there starts the deletion.
void AccountView::buildDialogs()
{
    serverOnlyConfirm_ = confirmation(
        "Delete history from server only?",
        "This permanently deletes your dictation history from the server. History on this device is kept. If sync is "
        "currently ON, new dictations will keep uploading to the server after this. Turn sync off above to stop that.",
        "Delete from Server", "deleteServerOnlyConfirm", this, model_.deleteServerOnlyPrompt);
    everythingConfirm_ = confirmation(
        "Delete everything?",
        "This permanently deletes your dictation history from the server AND this device, including audio "
        "recordings. This cannot be undone.",
        "Delete Everything", "deleteEverythingConfirm", this, model_.deleteEverythingPrompt);
    accountConfirm_ = confirmation(
        "Delete your Kestrane account?", qtText(AccountDeletionCopy::confirmationMessage()), "Continue",
        "deleteAccountConfirm", this, model_.deleteAccountPrompt);

    const std::string word(AccountDeletionCopy::typedConfirmationWord);
    typedConfirm_ = new QDialog(this);
    typedConfirm_->setObjectName("deleteAccountTypedConfirm");
    typedConfirm_->setWindowTitle(qtText("Type " + word + " to confirm"));
    auto* rows = new QVBoxLayout(typedConfirm_);
    auto* title = new QLabel(qtText("Type " + word + " to confirm"), typedConfirm_);
    title->setStyleSheet(QString("font-size: %1px; font-weight: 600;").arg(layout::headlineSize));
    rows->addWidget(title);
    auto* message = new QLabel(
        "This is permanent. Your account, its server data, and all local history and audio on this computer will be "
        "erased.",
        typedConfirm_);
    message->setWordWrap(true);
    rows->addWidget(message);
    typedField_ = new QLineEdit(typedConfirm_);
    typedField_->setObjectName("typedField");
    typedField_->setPlaceholderText(qtText(word));
    rows->addWidget(typedField_);
    auto* actions = new QDialogButtonBox(typedConfirm_);
    QPushButton* remove = actions->addButton("Delete Account", QDialogButtonBox::DestructiveRole);
    remove->setObjectName("confirm");
    QPushButton* cancel = actions->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName("cancel");
    rows->addWidget(actions);
    // textEdited reports the user's edits but not setText, so text the model writes into the field
    // through its subscription is not sent back to the model.
    QObject::connect(typedField_, &QLineEdit::textEdited, this,
                     [this](const QString& text) { model_.deleteAccountTypedField = text.toStdString(); });
    // The button box's own accepted and rejected signals are not used. Both buttons call the
    // model, which clears its show flag, and renderDialogs then hides the dialog. Hiding does not
    // emit rejected, so the handler below does not run a second time after Cancel.
    QObject::connect(remove, &QPushButton::clicked, this, [this] { model_.submitTypedConfirmation(); });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { model_.cancelTypedConfirmation(); });
    // Escape or the window's close button.
    QObject::connect(typedConfirm_, &QDialog::rejected, this, [this] { model_.cancelTypedConfirmation(); });

    accountAlert_ =
        new QMessageBox(QMessageBox::Critical, "Account not deleted", "Account not deleted", QMessageBox::Ok, this);
    accountAlert_->setObjectName("accountNotDeleted");
    // Dismissing the alert clears the message in the model. The message doubles as the alert's
    // show state, so leaving it set would bring the alert back at the next renderDialogs.
    QObject::connect(accountAlert_, &QMessageBox::finished, this, [this](int) { model_.dismissAccountAlert(); });
}

// Connects model values to one of two redraw functions: page state to render(), dialog state to
// renderDialogs(). A new value that affects the page has to be added here, or the page shows its
// old state until something else changes.
void AccountView::subscribe()
{
    for (platform::Published<bool>* flag :
         {&model_.byokEnabled, &model_.isValidatingGroq, &model_.isValidatingGemini, &model_.syncEnabled,
          &model_.isTogglingSync, &model_.isDeletingEverything, &model_.isDeletingServerOnly, &model_.deleteIsError,
          &model_.isDeletingAccount, &model_.accountDeleted, &model_.isRefreshingStatus}) {
        flagSubscriptions_.push_back(flag->subscribe([this](bool) { render(); }));
    }
    for (platform::Published<bool>* flag : {&model_.showDeleteServerOnlyConfirm, &model_.showDeleteEverythingConfirm,
                                            &model_.showDeleteAccountConfirm, &model_.showDeleteAccountTypedConfirm}) {
        flagSubscriptions_.push_back(flag->subscribe([this](bool) { renderDialogs(); }));
    }
    textSubscriptions_.push_back(model_.deleteStatusMessage.subscribe([this](const auto&) { render(); }));
    textSubscriptions_.push_back(model_.statusRefreshMessage.subscribe([this](const auto&) { render(); }));
    textSubscriptions_.push_back(model_.secondIdentityNote.subscribe([this](const auto&) { render(); }));
    textSubscriptions_.push_back(model_.deleteAccountAlertMessage.subscribe([this](const auto&) { renderDialogs(); }));
    // The key statuses matter to the page itself, not just to the key rows: bothKeysValid() is
    // derived from them and decides whether the routing switch can be used.
    statusSubscriptions_.push_back(model_.groqStatus.subscribe([this](const auto&) { render(); }));
    statusSubscriptions_.push_back(model_.geminiStatus.subscribe([this](const auto&) { render(); }));
    typedSubscription_ = model_.deleteAccountTypedField.subscribe([this](const std::string& text) {
        // Writes only a differing text, because setText moves the cursor to the end. Someone
        // adding "c" to "abd" in the middle would otherwise find the cursor behind the "d" after
        // that one letter. The model clearing the field does differ, and so gets through.
        if (typedField_->text().toStdString() != text) {
            typedField_->setText(qtText(text));
        }
    });
    // The database may arrive after the page is built. Deleting everything and deleting the
    // account need it, so their buttons become available through this redraw.
    databaseSubscription_ = model_.dbManager.subscribe([this](const auto&) { render(); });
}

// Redraws the whole page from the model's current values and keeps no state of its own, so it may
// run any number of times and in any order relative to the single changes.
void AccountView::render()
{
    const bool refreshing = model_.isRefreshingStatus.get();
    refreshButton_->setVisible(!refreshing);
    refreshSpinner_->setVisible(refreshing);
    refreshMessage_->setVisible(model_.statusRefreshMessage.get().has_value());
    refreshMessage_->setText(qtText(model_.statusRefreshMessage.get().value_or("")));

    {
        // Without the blocker, setChecked would emit toggled and write the value into the model
        // again as if the user had clicked. The inner scope ends the block right after the change,
        // and the sync switch below is handled the same way.
        const QSignalBlocker quiet(byokSwitch_);
        byokSwitch_->setChecked(model_.byokEnabled.get());
    }
    byokSwitch_->setEnabled(model_.bothKeysValid());
    {
        const QSignalBlocker quiet(syncSwitch_);
        syncSwitch_->setChecked(model_.syncEnabled.get());
    }
    // The switch rests while an update is under way, so a second change cannot overlap the first.
    // The routing switch above is limited by the keys instead.
    syncSwitch_->setEnabled(!model_.isTogglingSync.get());

    deleteServerOnlyButton_->setEnabled(model_.canDeleteFromServerOnly());
    deleteEverythingButton_->setEnabled(model_.canDeleteEverything());
    deleteAccountButton_->setEnabled(model_.canDeleteAccount());
    workingRow_->setVisible(model_.isWorking());

    const auto& secondIdentity = model_.secondIdentityNote.get();
    secondIdentityRow_->setVisible(secondIdentity.has_value());
    secondIdentityNote_->setText(qtText(secondIdentity.value_or("")));

    const auto& result = model_.deleteStatusMessage.get();
    resultLine_->setVisible(result.has_value());
    resultLine_->setText(qtText(result.value_or("")));
    // The text and the error flag are separate values. reportFailure sets the text first and the
    // flag second, and both are subscribed to render(), so the redraw for the flag gives the line
    // its final colour.
    resultLine_->setStyleSheet(
        QString("font-size: %1px; color: %2;")
            .arg(layout::captionSize)
            .arg(layout::colourName(model_.deleteIsError.get() ? StateColour::red : StateColour::green)));
}

void AccountView::renderDialogs()
{
    showWhile(*serverOnlyConfirm_, model_.showDeleteServerOnlyConfirm.get());
    showWhile(*everythingConfirm_, model_.showDeleteEverythingConfirm.get());
    showWhile(*accountConfirm_, model_.showDeleteAccountConfirm.get());
    showWhile(*typedConfirm_, model_.showDeleteAccountTypedConfirm.get());
    const auto& alert = model_.deleteAccountAlertMessage.get();
    // The text is set before the alert opens. When the message is cleared the old text stays in
    // place, so the alert does not go blank while it closes.
    if (alert) {
        accountAlert_->setInformativeText(qtText(*alert));
    }
    showWhile(*accountAlert_, alert.has_value());
}

// Qt can send a show event more than once, for example when a minimised window comes back.
// appear() allows for that by cancelling the earlier run before it starts a new one.
void AccountView::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    model_.appear();
}

// Cancels the loading run that showing the page began. Deletions, validations and a refresh
// started by the button go on, as they are not tied to the page being visible.
void AccountView::hideEvent(QHideEvent* event)
{
    QScrollArea::hideEvent(event);
    model_.disappear();
}

} // namespace tarnwell
