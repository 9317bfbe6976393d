/*
 * Records a new combination for one hotkey name. startRecording installs a monitor that posts each
 * press to the main executor; there keyPressed ends the recording and stores the combination,
 * publishes a refusal, or on Escape alone does neither. refresh then reads the registry again, so
 * `shown` gives what it holds whatever the outcome.
 */
#include "TarnwellMac/UI/Settings/ShortcutRecorderModel.hpp"

#include "Platform/Hotkey/HotkeyError.hpp"

#include <array>

namespace tarnwell {

namespace {

// Keysym names of the keys that only modify another.
constexpr std::array<std::string_view, 16> modifierKeys = {
    "Shift_L", "Shift_R", "Control_L", "Control_R",        "Alt_L",     "Alt_R",    "Super_L",     "Super_R", "Meta_L",
    "Meta_R",  "Hyper_L", "Hyper_R",   "ISO_Level3_Shift", "Caps_Lock", "Num_Lock", "Mode_switch",
};

std::string notRegistered(const platform::HotkeyRegistry& registry, const platform::HotkeyName& name)
{
    const auto error = registry.registrationError(name);
    return error ? registry.shortcut(name).label() + " is not registered: " + *error : std::string();
}

} // namespace

bool ShortcutRecorderModel::isModifierKey(std::string_view key)
{
    for (const std::string_view modifier : modifierKeys) {
        if (modifier == key) {
            return true;
        }
    }
    return false;
}

// `shown` and `refusal` are declared before name_, so both read `name` before it is moved from.
ShortcutRecorderModel::ShortcutRecorderModel(platform::Executor& mainExecutor, platform::HotkeyRegistry& registry,
                                             platform::KeyEventMonitor& keyMonitor, platform::HotkeyName name)
    : shown(registry.shortcut(name).label()),
      refusal(notRegistered(registry, name)),
      mainExecutor_(mainExecutor),
      registry_(registry),
      keyMonitor_(keyMonitor),
      name_(std::move(name))
{
}

ShortcutRecorderModel::~ShortcutRecorderModel()
{
    monitor_.remove();
}

void ShortcutRecorderModel::startRecording()
{
    if (isRecording.get()) {
        return;
    }
    refusal = std::string();
    std::weak_ptr<ShortcutRecorderModel*> weak = lifeline_;
    platform::Executor& main = mainExecutor_;
    // Captures no `this`: the model is reached only through the weak pointer, on the main
    // executor.
    monitor_ = keyMonitor_.addGlobalMonitorForKeyDown([weak, &main](const platform::KeyEvent& key) {
        main.post([weak, key] {
            if (const auto model = weak.lock()) {
                (*model)->keyPressed(key);
            }
        });
    });
    // An empty token means no monitor was installed, so isRecording stays false and `shown` keeps
    // the combination.
    if (monitor_ == platform::EventMonitorToken()) {
        refusal = std::string("Key presses cannot be observed on this desktop");
        return;
    }
    isRecording = true;
    shown = std::string(recordingPrompt);
}

void ShortcutRecorderModel::cancelRecording()
{
    stopListening();
    refresh();
}

void ShortcutRecorderModel::refresh()
{
    shown = isRecording.get() ? std::string(recordingPrompt) : registry_.shortcut(name_).label();
}

void ShortcutRecorderModel::keyPressed(const platform::KeyEvent& key)
{
    // Presses already posted when a recording ends still arrive here: of two quick ones, the first
    // is taken and the second dropped.
    if (!isRecording.get() || key.key.empty() || isModifierKey(key.key)) {
        return;
    }
    // Must come before refresh, which would show the prompt again while isRecording is true.
    stopListening();
    const bool bare = key.modifiers == platform::ModifierFlags::none;
    // "A" alone is refused and Escape alone passes both branches, but Shift+Escape is not bare and
    // is recorded.
    if (bare && key.key != cancelKey) {
        refusal = std::string(modifierMissing);
    } else if (!bare) {
        try {
            registry_.setShortcut(name_, {.key = key.key, .modifiers = key.modifiers});
        } catch (const platform::HotkeyError& error) {
            refusal = std::string(error.what());
        }
    }
    refresh();
}

void ShortcutRecorderModel::stopListening()
{
    monitor_.remove();
    monitor_ = {};
    if (isRecording.get()) {
        isRecording = false;
    }
}

} // namespace tarnwell
