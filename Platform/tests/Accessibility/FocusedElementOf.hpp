#pragma once

#include "TestSupport/Desktop/TextWindow.hpp"

#include "Platform/Accessibility/Accessibility.hpp"

#include <chrono>
#include <memory>

namespace accessibility_test {

// The focused element once it belongs to `pid`: a new application joins the accessibility tree a
// moment after its window shows, so this asks again, within a bound.
inline std::shared_ptr<platform::AccessibleElement> focusedElementOf(platform::Accessibility& accessibility, pid_t pid)
{
    const auto deadline = desktop_test::Clock::now() + desktop_test::helperLimit;
    while (desktop_test::Clock::now() < deadline) {
        auto element = accessibility.focusedElement();
        if (element && element->processIdentifier() == pid) {
            return element;
        }
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(20));
    }
    return nullptr;
}

} // namespace accessibility_test
