#pragma once

#include <array>
#include <optional>
#include <string_view>

// Profile rules name applications by bundle identifier; on this desktop the frontmost application
// is known by its window class instead. This is the window class of each rule's application where
// the application exists here.
namespace tarnwell::ApplicationWindowClasses {

struct Mapping {
    std::string_view bundleID;
    std::string_view windowClass;
};

inline constexpr std::array<Mapping, 6> known{{
    {"org.telegram.desktop", "TelegramDesktop"},
    {"ru.keepcoder.Telegram", "TelegramDesktop"},
    {"com.tinyspeck.slackmacgap", "Slack"},
    {"com.hnc.Discord", "discord"},
    {"md.obsidian", "obsidian"},
    {"com.microsoft.VSCode", "Code"},
}};

// The window class of the rule's application; none for an application without one here.
std::optional<std::string_view> forBundleID(std::string_view bundleID);

// The window class `rule` matches here: its application's class for a bundle identifier mapped
// above, the rule itself for a rule written as a window class (a name without dots, which a bundle
// identifier never is), and none for a bundle identifier whose application does not exist here
// (or an empty rule).
std::optional<std::string_view> forRule(std::string_view rule);

// True when `windowClass` is the rule itself or the window class of its application, without
// regard to case.
bool matches(std::string_view rule, std::string_view windowClass);

} // namespace tarnwell::ApplicationWindowClasses
