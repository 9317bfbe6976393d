#include "TarnwellMac/UI/MainWindow/MenuBarView.hpp"

#include "TarnwellMac/UI/MainWindow/MenuBarEntry.hpp"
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
    rebuild();
}

void MenuBarView::rebuild()
{
    clear();
    for (const MenuBarEntry& entry : MenuBarEntry::menu(hotkey_(), training_.get(), model_.get())) {
        switch (entry.kind) {
        case MenuBarEntry::Kind::divider:
            addSeparator();
            break;
        case MenuBarEntry::Kind::caption:
            addAction(caption(entry, *this));
            break;
        case MenuBarEntry::Kind::button: {
            QAction* button = addAction(qtText(entry.text));
            button->setShortcut(QKeySequence(qtText(entry.shortcut)));
            const std::function<void()>& run =
                entry.action == MenuBarEntry::Action::openMainWindow ? actions_.openMainWindow
                : entry.action == MenuBarEntry::Action::openSettings ? actions_.openSettings
                                                                     : actions_.quit;
            connect(button, &QAction::triggered, this, [run] { run(); });
            break;
        }
        }
    }
}

} // namespace tarnwell
