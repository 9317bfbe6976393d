#pragma once

#include "Platform/UI/Published.hpp"
#include "TarnwellMac/UI/Settings/PermissionsSource.hpp"
#include "TarnwellMac/UI/Settings/StateColour.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// The permissions screen: one row per permission with its state and the button that state offers,
// and a footer that says whether anything is missing. Everything follows the checker it is given;
// the screen keeps no state of its own. Lives on the main executor.
class PermissionsViewModel {
public:
    struct Row {
        Permission permission;
        std::string_view icon;
        std::string_view name;
        std::string_view subtitle;
        bool isRequired;
    };
    static constexpr std::array<Row, 3> rows{{
        {Permission::microphone, "mic.fill", "Microphone", "Required — captures audio for speech recognition.", true},
        {Permission::accessibility, "hand.raised.fill", "Accessibility",
         "Needed for auto-paste (types Ctrl+V) and reading selected text.", false},
        // The hotkey's row names the combination bound: see rowSubtitle().
        {Permission::inputMonitoring, "keyboard", "Input Monitoring", "", false},
    }};

    static constexpr std::string_view title = "Permissions";
    static constexpr std::string_view subtitle = "Kestrane needs these to dictate and paste text.";
    static constexpr std::string_view missingFooter =
        "After granting a permission, return to Kestrane — the status updates automatically.";
    static constexpr std::string_view grantedFooter = "All permissions granted — Kestrane is ready.";
    static constexpr std::string_view requiredBadge = "REQUIRED";

    enum class Action {
        none,
        grant,        // "Grant"
        openSettings, // "Open Settings"
    };

    // How a row shows a state: its label and colour, and the button it offers.
    struct StatusDisplay {
        std::string_view label;
        StateColour colour;
        Action action;
    };
    static StatusDisplay display(PermissionStatus status);
    static std::string_view actionTitle(Action action);

    // `hotkey`: the push-to-talk combination bound now ("Super+."). `onDismiss`, when given, is
    // the screen's close control (the main window's sheet has one).
    PermissionsViewModel(std::shared_ptr<PermissionsSource> checker, std::string hotkey,
                         std::function<void()> onDismiss = {});

    // The row's line under its name.
    std::string rowSubtitle(const Row& row) const;

    // Republished whenever the checker assigns any of the three states.
    platform::Published<bool> anyMissing;

    PermissionStatus status(Permission permission) const;
    platform::Published<PermissionStatus>& published(Permission permission) { return checker_->status(permission); }
    bool hasDismiss() const { return static_cast<bool>(onDismiss_); }

    // The row's button: asks for the permission or opens its settings, as its state offers; a
    // state with no button does nothing.
    void press(Permission permission);
    void dismiss();

private:
    std::shared_ptr<PermissionsSource> checker_;
    std::string hotkey_;
    std::function<void()> onDismiss_;
    std::array<platform::Published<PermissionStatus>::Subscription, 3> subscriptions_;
};

} // namespace tarnwell
