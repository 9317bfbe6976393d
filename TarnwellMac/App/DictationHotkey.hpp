#pragma once

#include "Platform/Hotkey/HotkeyName.hpp"

namespace tarnwell {

// The push-to-talk hotkey: Super+Period unless the user recorded another combination.
inline const platform::HotkeyName dictationHotkey{
    .name = "dictation",
    .defaultShortcut = {.key = "period", .modifiers = platform::ModifierFlags::super},
};

} // namespace tarnwell
