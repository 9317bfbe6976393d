#pragma once

#include "Platform/AppKit/ModifierFlags.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A global hotkey: one key, named by its X keysym name ("period", "space", "F5"), with modifiers.
struct KeyboardShortcut {
    std::string key;
    ModifierFlags modifiers = ModifierFlags::none;

    friend bool operator==(const KeyboardShortcut&, const KeyboardShortcut&) = default;

    // "Super+period": the modifiers as describe() writes them, then the key, joined with '+'. This
    // is also how the user defaults keep a shortcut.
    std::string description() const;
    // What the user reads in the application: "Super+." — printable keys as the character on the
    // key (letters in capitals), "Space", every other key by its keysym name ("F5", "Return").
    std::string label() const;
    // The inverse of description(); none for an empty key, an unknown modifier or an empty part.
    static std::optional<KeyboardShortcut> parse(std::string_view text);
};

} // namespace platform
