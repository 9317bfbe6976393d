#pragma once

// What another client of the test desktop reads from the clipboard, looked at until it is what a
// test waits for: the paste service's restore sends it nothing to wait on.

#include "TestSupport/Desktop/DesktopSession.hpp"

#include "TarnwellMac/App/PasteService.hpp"

#include "Platform/AppKit/X11Pasteboard.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace tarnwell::test {

// The user's clipboard before the dictation, served by another application: text and an image.
inline const platform::Pasteboard::Contents usersClipboard = {
    platform::PasteboardRepresentation::bytes("UTF8_STRING", "the user's text"),
    platform::PasteboardRepresentation::bytes("image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20)),
};

// Waits until another client reads `expected` from the clipboard, at most `limit`.
inline bool clipboardComesBack(const desktop_test::DesktopSession& desktop,
                               const platform::Pasteboard::Contents& expected,
                               std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    platform::X11Pasteboard checker(desktop.display());
    const auto deadline = desktop_test::Clock::now() + limit;
    while (desktop_test::Clock::now() < deadline) {
        if (checker.snapshot() == expected) {
            return true;
        }
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits until the clipboard's text is `text`, at most helperLimit; when it came.
inline std::optional<desktop_test::Clock::time_point> clipboardTextBecomes(const desktop_test::DesktopSession& desktop,
                                                                           const std::string& text)
{
    platform::X11Pasteboard checker(desktop.display());
    const auto deadline = desktop_test::Clock::now() + desktop_test::helperLimit;
    while (desktop_test::Clock::now() < deadline) {
        if (checker.string() == text) {
            return desktop_test::Clock::now();
        }
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Whether the clipboard's text stays `text` until `until`, looked at as often as a take is.
inline bool clipboardTextStays(const desktop_test::DesktopSession& desktop, const std::string& text,
                               desktop_test::Clock::time_point until)
{
    platform::X11Pasteboard checker(desktop.display());
    while (desktop_test::Clock::now() < until) {
        if (checker.string() != text) {
            return false;
        }
        desktop_test::pauseBetweenLooks(PasteService::takenPollInterval);
    }
    return checker.string() == text;
}

} // namespace tarnwell::test
