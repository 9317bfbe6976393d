/*
 * Builds the widgets of a key row and keeps them in step with the model. Typing and clicks call
 * the model, which writes the bound fields or runs the action. In the other direction, a change in
 * a bound field reaches a subscription, which redraws the widgets that depend on it. The show
 * methods read the model's current state, not the value a callback passes, so the constructor can
 * use them for the first display too. The widgets must be made before subscribing, because the
 * callbacks use their pointers.
 */
#include "TarnwellMac/UI/Settings/KeyEntryRow.hpp"

#include "TarnwellMac/UI/Settings/SettingsScreenLayout.hpp"
#include "TarnwellMac/UI/Shared/ProgressRing.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwell {

namespace layout = SettingsScreenLayout;

namespace {

// The button is 4 px larger than this and its symbol 6 px smaller: 24 and 14 px.
constexpr int iconSide = 20;
constexpr int subheadlineSize = 12;

QToolButton* iconButton(const char* name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFixedSize(iconSide + 4, iconSide + 4);
    return button;
}

// The symbol's name is kept as a property beside the text drawn for it, so it can be read back
// from the button. setStyleSheet replaces the whole sheet, so the disabled rule is given again
// with the new colour; without it a disabled button would keep its normal colour.
void showIcon(QToolButton& button, std::string_view systemImage, StateColour colour)
{
    button.setText(layout::symbol(systemImage));
    button.setProperty("systemImage", qtText(systemImage));
    button.setStyleSheet(QString("QToolButton { font-size: %1px; color: %2; border: none; }"
                                 "QToolButton:disabled { color: palette(midlight); }")
                             .arg(iconSide - 6)
                             .arg(layout::colourName(colour)));
}

QString fieldStyle()
{
    return "QLineEdit { padding: 6px; background: palette(base); border: 1px solid palette(mid); border-radius: 6px; }";
}

} // namespace

KeyEntryRow::KeyEntryRow(std::unique_ptr<KeyEntryRowModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(6);
    column->addWidget(makeTitleLine());
    column->addWidget(makeEntryLine());
    subscribe();
    // From here on the values the bound fields hold now are drawn; later changes come through the
    // subscriptions.
    showKey();
    showRevealed();
    showBadge();
    showCopied();
    showEnabled();
}

QWidget* KeyEntryRow::makeTitleLine()
{
    auto* line = new QWidget(this);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* title = new QLabel(qtText(model_->label()), line);
    title->setObjectName("title");
    title->setStyleSheet(QString("font-size: %1px; font-weight: 500;").arg(subheadlineSize));
    row->addWidget(title);
    row->addStretch(1);
    badgeSpinner_ = new ProgressRing(QColor(layout::colourName(StateColour::secondary)), line);
    badgeSpinner_->setObjectName("badgeSpinner");
    // Font and colour without a style sheet, so the label measures the text it draws.
    QFont caption = font();
    caption.setPixelSize(layout::captionSize);
    badgeIcon_ = new QLabel(line);
    badgeIcon_->setObjectName("badgeIcon");
    badgeIcon_->setFont(caption);
    badgeText_ = new QLabel(line);
    badgeText_->setObjectName("badgeText");
    badgeText_->setFont(caption);
    row->addWidget(badgeSpinner_);
    row->addWidget(badgeIcon_);
    row->addWidget(badgeText_);
    return line;
}

QWidget* KeyEntryRow::makeEntryLine()
{
    auto* line = new QWidget(this);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    keyField_ = new QLineEdit(line);
    keyField_->setObjectName("keyField");
    keyField_->setPlaceholderText(qtText(model_->placeholder()));
    keyFont_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    keyFont_.setPixelSize(layout::bodySize);
    hintFont_ = font();
    hintFont_.setPixelSize(layout::bodySize);
    // Both fonts must be set by now, since this picks one of them. The field is still empty here,
    // so it starts with the hint font.
    showFieldFont();
    keyField_->setStyleSheet(fieldStyle());
    // Lets the row see the field's focus events without a subclass of QLineEdit.
    keyField_->installEventFilter(this);
    row->addWidget(keyField_, 1);

    copyButton_ = iconButton("copyButton", line);
    copyButton_->setToolTip(qtText(KeyEntryRowModel::copyHelp));
    revealButton_ = iconButton("revealButton", line);
    validateButton_ = new QPushButton(qtText(KeyEntryRowModel::validateTitle), line);
    validateButton_->setObjectName("validateButton");
    validateButton_->setStyleSheet("font-size: 11px; padding: 2px 8px;");
    row->addWidget(copyButton_);
    row->addWidget(revealButton_);
    row->addWidget(validateButton_);

    // textEdited fires for the user's typing but not for setText, so a key written by showKey is
    // not sent back to the model. textChanged below fires for both, which the font needs because
    // the page can fill or clear the field as well.
    connect(keyField_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->edit(text.toStdString()); });
    connect(keyField_, &QLineEdit::textChanged, this, [this] { showFieldFont(); });
    connect(copyButton_, &QToolButton::clicked, this, [this] { model_->copyKey(); });
    connect(revealButton_, &QToolButton::clicked, this, [this] { model_->toggleReveal(); });
    connect(validateButton_, &QPushButton::clicked, this, [this] { model_->validate(); });
    return line;
}

// The key decides the field's text and both enabled states, while `isValidating` decides the badge
// and whether "Validate" is enabled, so those two callbacks redraw two things. The subscriptions
// are members declared after `model_`, so they are destroyed before the model whose `justCopied`
// one of them watches.
void KeyEntryRow::subscribe()
{
    const auto& bindings = model_->bindings();
    keySubscription_ = bindings.keyField.subscribe([this](const std::string&) {
        showKey();
        showEnabled();
    });
    revealedSubscription_ = bindings.isRevealed.subscribe([this](bool) { showRevealed(); });
    validatingSubscription_ = bindings.isValidating.subscribe([this](bool) {
        showBadge();
        showEnabled();
    });
    statusSubscription_ = bindings.status.subscribe([this](const auto&) { showBadge(); });
    copiedSubscription_ = model_->justCopied.subscribe([this](bool) { showCopied(); });
    // Without a keyring field the placeholder cannot change, and the hint set in makeEntryLine
    // stays.
    if (bindings.keyringLocked != nullptr) {
        lockedSubscription_ = bindings.keyringLocked->subscribe(
            [this](bool) { keyField_->setPlaceholderText(qtText(model_->placeholder())); });
    }
}

bool KeyEntryRow::eventFilter(QObject* watched, QEvent* event)
{
    // A click into the field places the cursor after focus arrives, so the selection is made on
    // the next turn of the event loop.
    if (watched == keyField_ && event->type() == QEvent::FocusIn && model_->selectsAllWhenEditingStarts()) {
        // The field is the timer's context object, so the call is dropped if the field is deleted
        // first. Focus is tested again because it may have moved on before the event loop turns.
        QTimer::singleShot(0, keyField_, [field = keyField_] {
            if (field->hasFocus()) {
                field->selectAll();
            }
        });
    }
    // The base returns false, so the field still handles the event itself.
    return QWidget::eventFilter(watched, event);
}

// Writes the field when its text differs from the page's key. During typing the two are already
// equal, and a setText would move the cursor to the end: typing "x" between "a" and "b" makes both
// sides "axb", so nothing is written and the cursor stays after the "x".
void KeyEntryRow::showKey()
{
    const QString key = qtText(model_->bindings().keyField.get());
    if (keyField_->text() != key) {
        keyField_->setText(key);
    }
}

// A key reads best in a fixed font; the empty field's hint, a sentence, in the body font, which
// keeps the locked-keyring hint whole at the window's default width.
void KeyEntryRow::showFieldFont()
{
    keyField_->setFont(keyField_->text().isEmpty() ? hintFont_ : keyFont_);
}

// Password mode masks the display alone; text() still returns the real key, so the comparison in
// showKey works in both modes.
void KeyEntryRow::showRevealed()
{
    keyField_->setEchoMode(model_->bindings().isRevealed.get() ? QLineEdit::Normal : QLineEdit::Password);
    showIcon(*revealButton_, model_->revealIcon(), StateColour::secondary);
    revealButton_->setToolTip(qtText(model_->revealHelp()));
}

// The text is visible with both the spinner and the icon, while those two exclude each other; kind
// `none` hides the three of them.
void KeyEntryRow::showBadge()
{
    const KeyEntryBadge badge = model_->badge();
    badgeSpinner_->setVisible(badge.kind == KeyEntryBadge::Kind::validating);
    badgeIcon_->setVisible(badge.kind == KeyEntryBadge::Kind::result);
    badgeText_->setVisible(badge.kind != KeyEntryBadge::Kind::none);
    badgeIcon_->setText(layout::symbol(badge.systemImage));
    badgeIcon_->setProperty("systemImage", qtText(badge.systemImage));
    // WindowText is the role a QLabel draws its text in. One changed copy of the palette is set on
    // both labels, so icon and text share the badge's colour.
    QPalette palette = badgeText_->palette();
    palette.setColor(QPalette::WindowText, QColor(layout::colourName(badge.colour)));
    badgeIcon_->setPalette(palette);
    badgeText_->setPalette(palette);
    badgeText_->setText(qtText(badge.text));
}

void KeyEntryRow::showCopied()
{
    showIcon(*copyButton_, model_->copyIcon(), model_->justCopied.get() ? StateColour::green : StateColour::secondary);
}

// Must run after a change of the key or of `isValidating`, the two inputs of these tests. A key of
// three spaces disables both buttons; a real key under validation leaves copy enabled and
// "Validate" disabled.
void KeyEntryRow::showEnabled()
{
    copyButton_->setEnabled(model_->isCopyEnabled());
    validateButton_->setEnabled(model_->isValidateEnabled());
}

} // namespace tarnwell
