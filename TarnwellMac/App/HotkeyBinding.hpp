#pragma once

#include "Platform/Hotkey/HotkeyName.hpp"
#include "Platform/Hotkey/HotkeyRegistry.hpp"
#include "Platform/Hotkey/KeyboardShortcut.hpp"

#include <optional>
#include <string>

namespace tarnwell {

// A named hotkey as the user should see it: the combination in force and, when the desktop refused
// to register it, why.
struct HotkeyBinding {
    platform::KeyboardShortcut shortcut;
    std::optional<std::string> error;

    friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;

    static HotkeyBinding of(const platform::HotkeyRegistry& registry, const platform::HotkeyName& name)
    {
        return {registry.shortcut(name), registry.registrationError(name)};
    }
};

} // namespace tarnwell
