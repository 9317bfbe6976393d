#pragma once

// A widget of a running application as the accessibility bus shows it (accessible_widget.py):
// where it is on the screen, and whether it has the keyboard focus, for tests that click and type
// into it as a person does.

#include "TestSupport/Desktop/DesktopSession.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace desktop_test {

// Qt exposes its widgets on the accessibility bus only when asked: an environment entry for the
// application.
inline constexpr const char* accessibleQt = "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1";

struct ScreenPoint {
    int x;
    int y;
};

// What the helper answered: a point, "focused", "pressed", "absent", nothing within its limit, or
// why it cannot look.
struct WidgetAnswer {
    std::optional<ScreenPoint> centre;
    bool focused = false;
    bool pressed = false;
    bool absent = false;
    std::optional<std::string> unavailable;
};

// Runs the helper on the widgets of process `pid` with the role `role` and the further `options`,
// and reads its answer, within `limit` and a margin for its own start.
inline WidgetAnswer widgetHelperAnswer(const DesktopSession& desktop, pid_t pid, const std::string& role,
                                       std::chrono::seconds limit, const std::vector<std::string>& options)
{
    std::vector<std::string> argv{
        "/usr/bin/python3", helperPath("accessible_widget.py"), "--pid", std::to_string(pid), "--role", role,
        "--limit",          std::to_string(limit.count())};
    argv.insert(argv.end(), options.begin(), options.end());
    ChildProcess helper(argv, desktop.environment());
    const auto line = helper.readLine(limit + std::chrono::seconds(10));
    WidgetAnswer answer;
    if (!line) {
        return answer;
    }
    if (line->starts_with("unavailable:")) {
        answer.unavailable = line->substr(std::string_view("unavailable:").size());
    } else if (*line == "focused") {
        answer.focused = true;
    } else if (*line == "pressed") {
        answer.pressed = true;
    } else if (*line == "absent") {
        answer.absent = true;
    } else if (int x = 0, y = 0; std::sscanf(line->c_str(), "at:%d %d", &x, &y) == 2) {
        answer.centre = ScreenPoint{x, y};
    }
    return answer;
}

// Asks the helper about the first showing widget of process `pid` with the accessibility role
// `role` (and the accessible name `name`, when given; and only under the parent of the widget named
// `beside`, when given), waiting up to `limit` for it to show (and, with `focused`, to have the
// focus).
// With `press`, presses it once it is enabled (its first action) instead.
inline WidgetAnswer askAboutWidget(const DesktopSession& desktop, pid_t pid, const std::string& role, bool focused,
                                   std::chrono::seconds limit, const std::optional<std::string>& name = std::nullopt,
                                   const std::optional<std::string>& beside = std::nullopt, bool press = false)
{
    std::vector<std::string> options;
    if (focused) {
        options.emplace_back("--focused");
    }
    if (name) {
        options.insert(options.end(), {"--name", *name});
    }
    if (beside) {
        options.insert(options.end(), {"--beside", *beside});
    }
    if (press) {
        options.emplace_back("--press");
    }
    return widgetHelperAnswer(desktop, pid, role, limit, options);
}

// Presses the showing button named `name` under the parent of the showing widget with the role
// `besideRole` and the name `besideName`, once it is enabled, within `limit`: `pressed` in the
// answer once done: the button of that widget's pane, whichever other pane shows.
inline WidgetAnswer pressButtonBeside(const DesktopSession& desktop, pid_t pid, const std::string& name,
                                      const std::string& besideRole, const std::string& besideName,
                                      std::chrono::seconds limit)
{
    return widgetHelperAnswer(desktop, pid, "push button", limit,
                              {"--name", name, "--beside", besideName, "--beside-role", besideRole, "--press"});
}

// Where the showing button named `name` under the parent of the showing widget with the role
// `besideRole` and the name `besideName` is, once it shows, within `limit`: the button of that
// widget's pane, for a test that presses it with the pointer.
inline WidgetAnswer findButtonBeside(const DesktopSession& desktop, pid_t pid, const std::string& name,
                                     const std::string& besideRole, const std::string& besideName,
                                     std::chrono::seconds limit)
{
    return widgetHelperAnswer(desktop, pid, "push button", limit,
                              {"--name", name, "--beside", besideName, "--beside-role", besideRole});
}

// Waits up to `limit` until a reading of process `pid`'s widgets finds none showing with the role
// `role` and the name `name`: a reading the application's changes cut short counts for neither.
// `absent` in the answer once it is so.
inline WidgetAnswer awaitWidgetGone(const DesktopSession& desktop, pid_t pid, const std::string& role,
                                    const std::string& name, std::chrono::seconds limit)
{
    return widgetHelperAnswer(desktop, pid, role, limit, {"--name", name, "--absent"});
}

} // namespace desktop_test
