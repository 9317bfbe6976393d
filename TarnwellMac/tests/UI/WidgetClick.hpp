#pragma once

#include "TestSupport/Desktop/AccessibleWidget.hpp"
#include "TestSupport/Desktop/ApplicationScreen.hpp"

#include <chrono>
#include <string>

namespace desktop_test {

// Clicks the first showing widget of the application with `role` and `name`, as a user would.
inline WidgetAnswer click(const DesktopSession& desktop, pid_t pid, const std::string& role, const std::string& name,
                          std::chrono::seconds limit)
{
    const WidgetAnswer answer = askAboutWidget(desktop, pid, role, false, limit, name);
    if (answer.centre) {
        Screen(desktop.display()).clickAt(answer.centre->x, answer.centre->y);
    }
    return answer;
}

} // namespace desktop_test
