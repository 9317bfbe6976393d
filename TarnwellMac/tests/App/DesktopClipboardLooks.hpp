#pragma once

// What another client of the test desktop reads from the clipboard, looked at until it is what a
// test waits for: the paste service's restore sends it nothing to wait on.

#include "TestSupport/Desktop/DesktopSession.hpp"

#include "TarnwellMac/App/PasteService.hpp"

#include "Platform/AppKit/X11Pasteboard.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/ThreadPool.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tarnwell::test {

// The user's clipboard before the dictation, served by another application: text and an image.
inline const platform::Pasteboard::Contents usersClipboard = {
    platform::PasteboardRepresentation::bytes("UTF8_STRING", "the user's text"),
    platform::PasteboardRepresentation::bytes("image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20)),
};

// Another client's clipboard on `clock`, for reading: as long as the test does not move the clock,
// a read waits for the owner's answers however slow a loaded machine makes them.
inline std::unique_ptr<platform::X11Pasteboard> readerOn(const desktop_test::DesktopSession& desktop,
                                                         const platform::Clock& clock)
{
    return std::make_unique<platform::X11Pasteboard>(desktop.display(), platform::X11Pasteboard::clipboardSelection,
                                                     platform::X11Pasteboard::largestSnapshot,
                                                     platform::ThreadPool::shared(), clock);
}

// Waits until another client, reading on `clock`, reads `expected` from the clipboard, at most `limit`.
inline bool clipboardComesBack(const desktop_test::DesktopSession& desktop, const platform::Clock& clock,
                               const platform::Pasteboard::Contents& expected,
                               std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto checker = readerOn(desktop, clock);
    const auto deadline = desktop_test::Clock::now() + limit;
    while (desktop_test::Clock::now() < deadline) {
        if (checker->snapshot() == expected) {
            return true;
        }
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits until the clipboard's text, read on `clock`, is `text`, at most helperLimit; when it came.
inline std::optional<desktop_test::Clock::time_point>
clipboardTextBecomes(const desktop_test::DesktopSession& desktop, const platform::Clock& clock, const std::string& text)
{
    const auto checker = readerOn(desktop, clock);
    const auto deadline = desktop_test::Clock::now() + desktop_test::helperLimit;
    while (desktop_test::Clock::now() < deadline) {
        if (checker->string() == text) {
            return desktop_test::Clock::now();
        }
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Whether the clipboard's text, read on `clock`, stays `text` until `until`, looked at as often as a
// take is.
inline bool clipboardTextStays(const desktop_test::DesktopSession& desktop, const platform::Clock& clock,
                               const std::string& text, desktop_test::Clock::time_point until)
{
    const auto checker = readerOn(desktop, clock);
    while (desktop_test::Clock::now() < until) {
        if (checker->string() != text) {
            return false;
        }
        desktop_test::pauseBetweenLooks(PasteService::takenPollInterval);
    }
    return checker->string() == text;
}

} // namespace tarnwell::test
