#pragma once

#include "TarnwellMac/App/HotkeyBinding.hpp"
#include "TarnwellMac/App/LocalModelStatus.hpp"
#include "TarnwellMac/Training/TrainingState.hpp"

#include <string>
#include <vector>

namespace tarnwell {

// One line of the application menu, as plain data: the menu widget only draws these.
struct MenuBarEntry {
    enum class Kind { button, divider, caption };
    enum class Action { none, openMainWindow, openSettings, quit };

    Kind kind = Kind::divider;
    std::string text;
    std::string systemImage;
    // The desktop's key sequence ("Ctrl+O"), empty for none.
    std::string shortcut;
    // Drawn in the warning colour.
    bool warning = false;
    Action action = Action::none;

    bool operator==(const MenuBarEntry&) const = default;

    // The menu, top to bottom, for the dictation hotkey, the training state and the on-device
    // model's status: open, the hotkey hint (with a warning when the hotkey is not registered), the
    // training line, the model warning when offline dictation is unavailable, "Permissions...",
    // "Speech Model..." with the model warning, and quit.
    static std::vector<MenuBarEntry> menu(const HotkeyBinding& hotkey, const TrainingState& training,
                                          const LocalModelStatus& model);
};

} // namespace tarnwell
