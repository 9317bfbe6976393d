#pragma once

#include "Platform/AppKit/EventMonitorToken.hpp"
#include "Platform/AppKit/KeyEventMonitor.hpp"
#include "Platform/Hotkey/HotkeyName.hpp"
#include "Platform/Hotkey/HotkeyRegistry.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/UI/Published.hpp"

#include <memory>
#include <string>

namespace tarnwell {

// The recorder control of one named hotkey: shows the registry's combination for the name and,
// while recording, takes the next key pressed with its modifiers as the new combination and moves
// the running hotkey to it at once; the handlers attached to the name stay, so nothing restarts.
// Modifier keys alone are waited past; Escape alone ends recording without a change. A key without
// a modifier is refused (it would be taken from every application on the desktop), as is a
// combination the desktop refuses (another application holds it, an unknown key): the old one
// stays in force and the refusal says why. A hotkey the desktop refused at start shows that
// refusal until a new combination is recorded. Lives on the main executor; key presses arrive on
// the monitor's thread and are handled there.
class ShortcutRecorderModel {
public:
    static constexpr std::string_view recordingPrompt = "Type shortcut…";
    static constexpr std::string_view cancelKey = "Escape";
    static constexpr std::string_view modifierMissing =
        "Hold Super, Control, Alt or Shift with the key: a key alone would be taken from every application";

    ShortcutRecorderModel(platform::Executor& mainExecutor, platform::HotkeyRegistry& registry,
                          platform::KeyEventMonitor& keyMonitor, platform::HotkeyName name);
    ~ShortcutRecorderModel();
    ShortcutRecorderModel(const ShortcutRecorderModel&) = delete;
    ShortcutRecorderModel& operator=(const ShortcutRecorderModel&) = delete;

    // What the control shows: the name's combination ("Super+."), or the prompt while
    // recording.
    platform::Published<std::string> shown;
    platform::Published<bool> isRecording{false};
    // Why the last recorded combination was refused, or why the hotkey in force is not registered;
    // empty after a success or a new recording.
    platform::Published<std::string> refusal;

    // Starts listening for the next combination. Publishes a refusal when the desktop lets no key
    // presses be observed. A second call while recording does nothing.
    void startRecording();
    // Stops listening and shows the combination in force.
    void cancelRecording();
    // Shows the registry's combination again (the screen came into view).
    void refresh();

    // One key press while recording (the monitor's, hopped onto the main executor).
    void keyPressed(const platform::KeyEvent& key);

    static bool isModifierKey(std::string_view key);

private:
    void stopListening();

    platform::Executor& mainExecutor_;
    platform::HotkeyRegistry& registry_;
    platform::KeyEventMonitor& keyMonitor_;
    platform::HotkeyName name_;
    platform::EventMonitorToken monitor_;
    // Presses posted from the monitor's thread hold it weakly: none reaches a destroyed model.
    std::shared_ptr<ShortcutRecorderModel*> lifeline_ = std::make_shared<ShortcutRecorderModel*>(this);
};

} // namespace tarnwell
