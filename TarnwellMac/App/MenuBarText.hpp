#pragma once

#include "Platform/Hotkey/KeyboardShortcut.hpp"
#include "TarnwellMac/App/HotkeyBinding.hpp"
#include "TarnwellMac/App/LocalModelStatus.hpp"
#include "TarnwellMac/Training/TrainingState.hpp"

#include <optional>
#include <string>
#include <string_view>

// The lines of the application menu that depend on state.
namespace tarnwell::MenuBarText {

// The push-to-talk hint with the combination bound now: "Super+. — Dictation".
std::string dictationHint(const platform::KeyboardShortcut& hotkey);
// Why pushing the hotkey does nothing, when the desktop refused to register it; none otherwise.
std::optional<std::string> hotkeyWarning(const HotkeyBinding& hotkey);

// "Training: Ready", "Training: 42%", "Trained: v3", "Training: Failed" or "Training: Working...".
// A progress that is not finite, or beyond the integer range, shows as 0.
std::string trainingStatusText(const TrainingState& state);
// The system image beside that line: "brain.head.profile", "checkmark.circle", "xmark.circle",
// "brain" or "arrow.triangle.2.circlepath".
std::string_view trainingStatusIcon(const TrainingState& state);

// Why offline dictation is unavailable, when the on-device model's download or load failed or it
// is not installed; none otherwise. The menu then also offers "Speech Model...".
std::optional<std::string> modelWarning(const LocalModelStatus& status);

} // namespace tarnwell::MenuBarText
