/*
 * Turns the hotkey binding, the training state and the model status into an ordered list of plain
 * menu entries. The list is built from scratch at each call and nothing is kept between calls, so
 * a caller that wants a current menu calls again and replaces the one it had. Two optional
 * warnings decide which extra lines appear.
 */
#include "TarnwellMac/UI/MainWindow/MenuBarEntry.hpp"

#include "TarnwellMac/App/MenuBarText.hpp"

namespace tarnwell {

std::vector<MenuBarEntry> MenuBarEntry::menu(const HotkeyBinding& hotkey, const TrainingState& training,
                                             const LocalModelStatus& model)
{
    const MenuBarEntry divider;
    const auto warning = MenuBarText::modelWarning(model);
    std::vector<MenuBarEntry> entries{
        {.kind = Kind::button, .text = "Open Tarnwell", .shortcut = "Ctrl+O", .action = Action::openMainWindow},
        divider,
        {.kind = Kind::caption, .text = MenuBarText::dictationHint(hotkey.shortcut)},
    };
    if (const auto hotkeyWarning = MenuBarText::hotkeyWarning(hotkey)) {
        entries.push_back(
            {.kind = Kind::caption, .text = *hotkeyWarning, .systemImage = "exclamationmark.triangle", .warning = true});
    }
    entries.push_back(divider);
    entries.push_back({.kind = Kind::caption,
                       .text = MenuBarText::trainingStatusText(training),
                       .systemImage = std::string(MenuBarText::trainingStatusIcon(training))});
    // The same warning guards this caption and the "Speech Model..." button further down, so the
    // two come and go together.
    if (warning) {
        entries.push_back(divider);
        entries.push_back({.kind = Kind::caption, .text = *warning, .systemImage = "icloud.slash", .warning = true});
    }
    entries.push_back(divider);
    // Both settings buttons share one action and carry no shortcut. MenuBarView keeps its keyed
    // actions by Action, so two entries with a shortcut must not share one.
    entries.push_back({.kind = Kind::button, .text = "Permissions...", .action = Action::openSettings});
    if (warning) {
        entries.push_back({.kind = Kind::button, .text = "Speech Model...", .action = Action::openSettings});
    }
    entries.push_back(divider);
    entries.push_back({.kind = Kind::button, .text = "Quit", .shortcut = "Ctrl+Q", .action = Action::quit});
    return entries;
}

} // namespace tarnwell
