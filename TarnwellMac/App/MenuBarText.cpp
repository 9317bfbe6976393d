/*
 * Turns the training state, the hotkey binding and the speech model's status into short display
 * texts and icon names. Each function works from its argument alone and keeps no state, so call
 * order does not matter. The two warnings return nullopt when there is nothing to warn of.
 */
#include "TarnwellMac/App/MenuBarText.hpp"

#include <cmath>
#include <limits>

namespace tarnwell::MenuBarText {

namespace {

// Merges the lambdas' call operators into one overload set, so std::visit picks the branch by the
// alternative's type.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

long long truncatedProgress(double progress)
{
    // Casting NaN, an infinity or an out-of-range double to an integer is undefined, so these give
    // 0. The maximum becomes 2^63 as a double, one past the real limit, hence >= and not >.
    if (!std::isfinite(progress) || std::abs(progress) >= static_cast<double>(std::numeric_limits<long long>::max())) {
        return 0;
    }
    // Drops the fraction without rounding: 42.9 gives 42.
    return static_cast<long long>(progress);
}

} // namespace

std::string trainingStatusText(const TrainingState& state)
{
    // The `auto` branch takes only states not named above it, since a non-template overload wins
    // an equal match.
    return std::visit(
        Overloaded{
            [](const TrainingState::Training& training) {
                // Shown as stored: the value is already a percentage.
                return "Training: " + std::to_string(truncatedProgress(training.progress)) + "%";
            },
            [](const TrainingState::Completed& completed) { return "Trained: v" + std::to_string(completed.version); },
            [](const TrainingState::Failed&) { return std::string("Training: Failed"); },
            [](const TrainingState::Idle&) { return std::string("Training: Ready"); },
            [](const auto&) { return std::string("Training: Working..."); },
        },
        state.value);
}

std::string_view trainingStatusIcon(const TrainingState& state)
{
    return std::visit(Overloaded{
                          [](const TrainingState::Training&) { return std::string_view("brain.head.profile"); },
                          [](const TrainingState::Completed&) { return std::string_view("checkmark.circle"); },
                          [](const TrainingState::Failed&) { return std::string_view("xmark.circle"); },
                          [](const TrainingState::Idle&) { return std::string_view("brain"); },
                          [](const auto&) { return std::string_view("arrow.triangle.2.circlepath"); },
                      },
                      state.value);
}

std::string dictationHint(const platform::KeyboardShortcut& hotkey)
{
    return hotkey.label() + " — Dictation";
}

std::optional<std::string> hotkeyWarning(const HotkeyBinding& hotkey)
{
    if (!hotkey.error) {
        return std::nullopt;
    }
    // The sentence's full stop is added here, so an error text ending in one would show two.
    return hotkey.shortcut.label() + " does not work: " + *hotkey.error +
           ". Choose another in Settings → Shortcuts.";
}

std::optional<std::string> modelWarning(const LocalModelStatus& status)
{
    switch (status.kind) {
    case LocalModelStatus::Case::failed:
        switch (status.failure) {
        case LocalModelStatus::Failure::download:
            return "Speech model download failed. Offline dictation unavailable.";
        case LocalModelStatus::Failure::damaged:
            return "Speech model damaged. Offline dictation unavailable.";
        case LocalModelStatus::Failure::load:
            // Leaves the inner switch only, for the load text below it.
            break;
        }
        return "Speech model failed to load. Offline dictation unavailable.";
    case LocalModelStatus::Case::notInstalled:
        return "No local speech model. Offline dictation unavailable.";
    case LocalModelStatus::Case::downloading:
    case LocalModelStatus::Case::preparing:
    case LocalModelStatus::Case::ready:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tarnwell::MenuBarText
