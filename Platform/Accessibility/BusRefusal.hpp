#pragma once

#include <string>
#include <string_view>

namespace platform {

// Why the accessibility bus, its launcher or its registry cannot be used.
struct BusRefusal {
    std::string reason;
    // One of them took longer than its bound; false when one refused or is missing.
    bool unanswered = false;

    // Puts `context` (what was asked) before the reason.
    void within(std::string_view context) { reason = std::string(context) + ": " + reason; }
};

} // namespace platform
