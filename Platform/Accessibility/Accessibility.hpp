#pragma once

#include "Platform/Accessibility/AccessibilityTrust.hpp"
#include "Platform/Accessibility/AccessibleElement.hpp"
#include "Platform/AppKit/EventMonitorToken.hpp"
#include "Platform/Runtime/Task.hpp"

#include <functional>
#include <memory>
#include <sys/types.h>

namespace platform {

// The desktop's accessibility interface: other applications' focused element and its text.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    // Whether this process can read other applications' elements (the accessibility bus answers),
    // as known now: never waits for the bus. False while the bus has not answered yet; each such
    // call asks it again off the caller's thread, unless an ask is under way.
    virtual bool isProcessTrusted() = 0;
    // Asks the bus off the caller's thread (at once trusted once it has answered) and answers
    // whether this process can read other applications' elements, or that the bus did not answer
    // within its bound. Never fails.
    virtual Task<AccessibilityTrust> trustAnswered() = 0;
    // Asks the desktop to switch accessibility support on so that applications expose their
    // elements (what the user would otherwise do in the desktop's settings), off the caller's
    // thread, then answers as trustAnswered() does. Never fails.
    virtual Task<AccessibilityTrust> requestTrust() = 0;
    // The element that has the keyboard focus in another application's active window; none when
    // untrusted (see isProcessTrusted()), when no such window is active, or when the focus cannot be
    // found. Never asks this process's own application, whose answers would wait for the caller's
    // own thread.
    virtual std::shared_ptr<AccessibleElement> focusedElement() = 0;
    // The element of application `pid` that last gained the keyboard focus, whether or not its
    // window is still active and whatever other applications gained since: while a key grab of ours
    // is held, toolkits take the active and focused states away from the window the user is in (the
    // keyboard focus itself does not move), and background programs announce focus changes in
    // windows they never show. None when untrusted, when no element of `pid` gained the focus since
    // the accessibility was first used (or dozens of other applications gained it since), or when
    // `pid` is this process.
    virtual std::shared_ptr<AccessibleElement> lastFocusedElement(pid_t pid) = 0;
    // Calls `handler`, on the accessibility's own thread, each time an element of process `pid`
    // gains the keyboard focus, until the token is removed; removal waits for a call in progress
    // on another thread. An empty token when untrusted.
    virtual EventMonitorToken observeFocusChanges(pid_t pid, std::function<void()> handler) = 0;
};

} // namespace platform
