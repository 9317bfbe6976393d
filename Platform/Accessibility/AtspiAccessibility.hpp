#pragma once

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Foundation/Logger.hpp"

#include <chrono>

typedef struct _AtspiAccessible AtspiAccessible;

namespace platform {

class AtspiWorker;

// Accessibility through AT-SPI2 (libatspi). The accessibility bus is probed, with a time-out,
// before libatspi is initialised, so a missing bus means "not trusted", never an abort; the probe
// is repeated until it succeeds once. All instances share one worker thread.
class AtspiAccessibility final : public Accessibility {
public:
    // How long one call into another application may take, unless the first instance says otherwise:
    // reads run on the main thread (selection, edit capture), which an unresponsive application
    // must not hold for long.
    static constexpr std::chrono::milliseconds defaultCallTimeLimit{250};
    // The most elements searched for the focus in one window.
    static constexpr int largestSearch = 5000;

    // `callTimeLimit` takes effect when this instance is the one that initialises libatspi: it holds
    // one time limit for the whole process.
    explicit AtspiAccessibility(std::chrono::milliseconds callTimeLimit = defaultCallTimeLimit);

    bool isProcessTrusted() override;
    bool requestTrust() override;
    std::shared_ptr<AccessibleElement> focusedElement() override;
    EventMonitorToken observeFocusChanges(pid_t pid, std::function<void()> handler) override;

private:
    // Worker thread only.
    bool ensureInitialised();
    AtspiAccessible* focusedIn(AtspiAccessible* window);
    AtspiAccessible* activeWindow();

    AtspiWorker& worker_;
    const std::chrono::milliseconds callTimeLimit_;
    Logger log_{"com.tarnwell.core", "accessibility"};
};

} // namespace platform
