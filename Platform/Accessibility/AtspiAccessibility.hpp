#pragma once

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Accessibility/AtspiTree.hpp"

#include <chrono>

namespace platform {

class AtspiWorker;

// Accessibility through AT-SPI2 (libatspi). The accessibility bus is probed, with a time-out, and
// libatspi's own connection to it asked for, before libatspi is initialised, so a missing or silent
// bus means "not trusted", never an abort; both are repeated at each use until they succeed once.
// That start runs on the worker thread, never waited for by a caller: until it has succeeded every
// call answers "not trusted" at once (libatspi's own registrations wait libdbus's 25 s each on a
// bus that takes them and never answers). All instances share one worker thread, and one record of
// where the focus is in each application, kept from the bus's focus events from initialisation on.
// This process's own application is never asked (see FocusFinder).
class AtspiAccessibility final : public Accessibility {
public:
    // How long one call into another application may take, unless the first instance says otherwise:
    // reads run on the main thread (selection, edit capture), which an unresponsive application
    // must not hold for long.
    static constexpr std::chrono::milliseconds defaultCallTimeLimit{250};

    // `callTimeLimit` takes effect when this instance is the one that initialises libatspi: it holds
    // one time limit for the whole process.
    explicit AtspiAccessibility(std::chrono::milliseconds callTimeLimit = defaultCallTimeLimit);

    bool isProcessTrusted() override;
    Task<AccessibilityTrust> trustAnswered() override;
    Task<AccessibilityTrust> requestTrust() override;
    std::shared_ptr<AccessibleElement> focusedElement() override;
    std::shared_ptr<AccessibleElement> lastFocusedElement(pid_t pid) override;
    EventMonitorToken observeFocusChanges(pid_t pid, std::function<void()> handler) override;

private:
    // Worker thread only.
    std::shared_ptr<AccessibleElement> elementOf(const AtspiTree::Node& node);

    AtspiWorker& worker_;
    const std::chrono::milliseconds callTimeLimit_;
};

} // namespace platform
