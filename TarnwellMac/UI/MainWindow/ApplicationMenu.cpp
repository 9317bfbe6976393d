/*
 * Fills the menu from the current training state and local model status, and fills it anew when
 * either is published. Both subscriptions lead to rebuild(), which reads the two values itself
 * rather than taking the published one, so a single pass shows both as they stand.
 */
#include "TarnwellMac/UI/MainWindow/ApplicationMenu.hpp"

#include "TarnwellMac/App/DictationManager.hpp"
#include "TarnwellMac/App/MenuBarText.hpp"
#include "TarnwellMac/App/TarnwellMacApp.hpp"

#include <QApplication>

namespace tarnwell {

namespace {

QString qt(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

ApplicationMenu::ApplicationMenu(TarnwellMacApp& app, std::function<void()> openMainWindow, QWidget* parent)
    : QMenu("Tarnwell", parent), app_(app), openMainWindow_(std::move(openMainWindow))
{
    modelSubscription_ = app_.dictation().localModelStatus.subscribe([this](const LocalModelStatus&) { rebuild(); });
    trainingSubscription_ = app_.orchestrator().state.subscribe([this](const TrainingState&) { rebuild(); });
    rebuild();
}

void ApplicationMenu::rebuild()
{
    // Deletes the actions that belong to the menu, so a pointer to one must not be kept across a
    // rebuild.
    clear();
    QAction* open = addAction("Open Tarnwell", [this] { openMainWindow_(); });
    open->setShortcut(QKeySequence("Ctrl+O"));
    addSeparator();
    addAction(qt(MenuBarText::dictationHint))->setEnabled(false);
    addSeparator();
    addAction(qt(MenuBarText::trainingStatusText(app_.orchestrator().state.get())))->setEnabled(false);
    // The separator comes with the warning, so no empty section is left when there is none.
    if (const auto warning = MenuBarText::modelWarning(app_.dictation().localModelStatus.get())) {
        addSeparator();
        addAction(qt(*warning))->setEnabled(false);
    }
    addSeparator();
    QAction* quit = addAction("Quit", [] { QApplication::quit(); });
    quit->setShortcut(QKeySequence("Ctrl+Q"));
}

} // namespace tarnwell
