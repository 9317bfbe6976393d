#pragma once

#include "Platform/AppKit/X11KeyEventPoster.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tarnwell::test {

// The real poster, telling the test each time the paste service asked it for a keystroke (once
// the keystroke reached the X server, or was kept back).
class WatchedKeyEventPoster final : public platform::KeyEventPoster {
public:
    explicit WatchedKeyEventPoster(const std::optional<std::string>& displayName) : poster_(displayName) {}

    bool canPost() const override { return poster_.canPost(); }
    bool post(const platform::KeyChord& chord) override
    {
        const bool posted = poster_.post(chord);
        tell();
        return posted;
    }
    ClaimedPost postClaimed(const platform::KeyChord& chord, std::span<const platform::SelectionClaim> claims) override
    {
        const ClaimedPost posted = poster_.postClaimed(chord, claims);
        tell();
        return posted;
    }

    // Set before the first paste.
    std::function<void()> asked;

private:
    void tell() const
    {
        if (asked) {
            asked();
        }
    }

    platform::X11KeyEventPoster poster_;
};

} // namespace tarnwell::test
