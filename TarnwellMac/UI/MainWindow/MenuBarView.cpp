/*
 * Draws the list from MenuBarEntry::menu as Qt actions, throwing the previous lines away at each
 * rebuild. Captions, separators and buttons without a key are made anew each time, while buttons
 * with a key are held in a map and put back into the menu. A chosen button runs one of the three
 * callbacks given at construction. The map must be filled before the keys can be served in a
 * window, which the constructor's own rebuild sees to.
 */
#include "TarnwellMac/UI/MainWindow/MenuBarView.hpp"

#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Shared/SystemImage.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QWidgetAction>

namespace tarnwell {

namespace {

// A caption line: small text with its icon, not selectable; orange for a warning.
QWidgetAction* caption(const MenuBarEntry& entry, QMenu& menu)
{
    // The menu owns the line until setDefaultWidget hands it to the action, which then deletes it
    // along with itself.
    auto* line = new QWidget(&menu);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(10, 3, 10, 3);
    row->setSpacing(6);
    const QIcon icon = systemImage(entry.systemImage);
    if (!icon.isNull()) {
        auto* image = new QLabel(line);
        image->setPixmap(icon.pixmap(12, 12));
        row->addWidget(image);
    }
    auto* text = new QLabel(qtText(entry.text), line);
    text->setStyleSheet(entry.warning ? "font-size: 11px; color: #FF9500;" : "font-size: 11px;");
    row->addWidget(text, 1);
    auto* action = new QWidgetAction(&menu);
    action->setDefaultWidget(line);
    action->setText(text->text());
    action->setEnabled(false);
    return action;
}

} // namespace

MenuBarView::MenuBarView(std::function<HotkeyBinding()> hotkey, platform::Published<TrainingState>& training,
                         platform::Published<LocalModelStatus>& model, Actions actions, QWidget* parent)
    : QMenu("Tarnwell", parent),
      hotkey_(std::move(hotkey)),
      training_(training),
      model_(model),
      actions_(std::move(actions))
{
    trainingSubscription_ = training_.subscribe([this](const TrainingState&) { rebuild(); });
    modelSubscription_ = model_.subscribe([this](const LocalModelStatus&) { rebuild(); });
    connect(this, &QMenu::aboutToShow, this, [this] { rebuild(); });
    // Draws the menu without waiting for a first opening or change. It also fills keyed_, so
    // serveKeysIn finds the actions as soon as the menu is constructed.
    rebuild();
}

void MenuBarView::rebuild()
{
    // Deletes the actions the menu owns, captions and unkeyed buttons among them, so repeated
    // rebuilds do not pile up old lines.
    clear();
    for (const MenuBarEntry& entry : MenuBarEntry::menu(hotkey_(), training_.get(), model_.get())) {
        switch (entry.kind) {
        case MenuBarEntry::Kind::divider:
            addSeparator();
            break;
        case MenuBarEntry::Kind::caption:
            addAction(caption(entry, *this));
            break;
        case MenuBarEntry::Kind::button:
            if (entry.shortcut.empty()) {
                QAction* button = addAction(qtText(entry.text));
                // run() returns a reference into actions_, so the lambda refers to the menu's own
                // callback and not to the entry, which is gone once the loop ends.
                connect(button, &QAction::triggered, this, [&run = run(entry.action)] { run(); });
            } else {
                addAction(keyedButton(entry));
            }
            break;
        }
    }
}

QAction* MenuBarView::keyedButton(const MenuBarEntry& entry)
{
    std::unique_ptr<QAction>& button = keyed_[entry.action];
    if (button == nullptr) {
        // Not the menu's child: clear() leaves it, and the windows serving its key keep it. Its
        // connection is its own, as a menu drops every connection to itself of an action it removes.
        button = std::make_unique<QAction>();
        button->setShortcut(QKeySequence(qtText(entry.shortcut)));
        connect(button.get(), &QAction::triggered, button.get(), [&run = run(entry.action)] { run(); });
    }
    // Only the text follows the entry at each rebuild. The shortcut and the callback stay as they
    // were set when the action was made.
    button->setText(qtText(entry.text));
    return button.get();
}

const std::function<void()>& MenuBarView::run(MenuBarEntry::Action action) const
{
    // Everything but the two open actions falls through to quit, so a button entry must carry a
    // real action: one left at none would quit.
    return action == MenuBarEntry::Action::openMainWindow ? actions_.openMainWindow
           : action == MenuBarEntry::Action::openSettings ? actions_.openSettings
                                                          : actions_.quit;
}

void MenuBarView::serveKeysIn(QWidget& window)
{
    // Adds the actions held at the time of the call. The menu lists both keyed entries whatever
    // its inputs, so the first rebuild has already made them all.
    for (const auto& [action, button] : keyed_) {
        window.addAction(button.get());
    }
}

} // namespace tarnwell
