/*
 * Opens the X11 and accessibility backends the application works through and returns them in one
 * struct that owns them. The clipboard and the primary selection are two pasteboards of the same
 * build, each an X11Pasteboard inside a QtAwarePasteboard; they alone are given the thread pool
 * and the clock.
 */
#include "TarnwellMac/Main/DesktopBackends.hpp"

#include "Platform/Accessibility/AtspiAccessibility.hpp"
#include "Platform/AppKit/X11KeyEventMonitor.hpp"
#include "Platform/AppKit/X11KeyEventPoster.hpp"
#include "Platform/AppKit/X11KeyboardState.hpp"
#include "Platform/AppKit/X11Pasteboard.hpp"
#include "Platform/AppKit/X11Workspace.hpp"
#include "Platform/Hotkey/X11HotkeyGrabber.hpp"
#include "Platform/Qt/QtAwarePasteboard.hpp"

namespace tarnwell {

DesktopBackends DesktopBackends::open(const platform::Clock& clock)
{
    // The selection of the inner pasteboard and the Mode of the outer one go in pairs, clipboard
    // with clipboard and primary with primary, so change them together. The fields must stay in
    // the order the struct declares them, as C++ asks of named initialisers.
    return {
        .hotkeyGrabber = std::make_unique<platform::X11HotkeyGrabber>(),
        .keyMonitor = std::make_unique<platform::X11KeyEventMonitor>(),
        .workspace = std::make_unique<platform::X11Workspace>(),
        .pasteboard = std::make_unique<platform::QtAwarePasteboard>(
            std::make_unique<platform::X11Pasteboard>(std::nullopt, platform::X11Pasteboard::clipboardSelection,
                                                      platform::X11Pasteboard::largestSnapshot,
                                                      platform::ThreadPool::shared(), clock),
            platform::QtAwarePasteboard::Mode::clipboard),
        .primarySelection = std::make_unique<platform::QtAwarePasteboard>(
            std::make_unique<platform::X11Pasteboard>(std::nullopt, platform::X11Pasteboard::primarySelection,
                                                      platform::X11Pasteboard::largestSnapshot,
                                                      platform::ThreadPool::shared(), clock),
            platform::QtAwarePasteboard::Mode::primary),
        .keyPoster = std::make_unique<platform::X11KeyEventPoster>(),
        .keyboard = std::make_unique<platform::X11KeyboardState>(),
        .accessibility = std::make_unique<platform::AtspiAccessibility>(),
    };
}

} // namespace tarnwell
