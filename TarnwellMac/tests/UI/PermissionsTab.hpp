#pragma once

// The settings window's Permissions tab of the application binary, opened as a user opens it, its
// widgets read through the accessibility bus as a screen reader reads them.
// No Qt here: this speaks X11 and runs the application binary.

#include "TestSupport/Desktop/AccessibleWidget.hpp"
#include "TestSupport/Desktop/ApplicationScreen.hpp"

#include <optional>
#include <string>

namespace desktop_test {

// The application's main window and the settings window on its Permissions tab.
struct PermissionsOnScreen {
    std::optional<AppWindow> main;
    std::optional<AppWindow> permissions;
    std::optional<std::string> unavailable; // why this machine cannot read the widgets
};

// Opens the tab as a user does: Ctrl+, in the main window, then a click on the tab.
inline PermissionsOnScreen openPermissionsTab(const DesktopSession& desktop, Screen& screen, pid_t pid)
{
    using namespace std::chrono_literals;
    PermissionsOnScreen shown;
    shown.main = screen.waitFor([](const AppWindow& w) { return titled(w, "History"); });
    if (!shown.main || !screen.waitForActive(*shown.main, 15s)) {
        return shown;
    }
    screen.chord({"Control_L", "comma"});
    if (!screen.waitFor([](const AppWindow& w) { return titled(w, "General"); }, 15s)) {
        return shown;
    }
    const auto tab = askAboutWidget(desktop, pid, "page tab", false, 30s, "Permissions");
    shown.unavailable = tab.unavailable;
    if (tab.centre) {
        screen.clickAt(tab.centre->x, tab.centre->y);
        shown.permissions = screen.waitFor([](const AppWindow& w) { return titled(w, "Permissions"); }, 15s);
    }
    return shown;
}

// Whether the state of the row named `row` reads `label` within `limit`.
inline bool permissionRowReads(const DesktopSession& desktop, pid_t pid, const std::string& row,
                               const std::string& label, std::chrono::seconds limit)
{
    return askAboutWidget(desktop, pid, "label", false, limit, label, row).centre.has_value();
}

} // namespace desktop_test
