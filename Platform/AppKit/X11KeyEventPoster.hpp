#pragma once

#include "Platform/AppKit/KeyEventPoster.hpp"
#include "Platform/AppKit/X11Connection.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace platform {

// Synthetic keystrokes through the XTEST extension, delivered like real key presses to the window
// with the keyboard focus.
class X11KeyEventPoster final : public KeyEventPoster {
public:
    // Throws X11Error when the display cannot be opened.
    explicit X11KeyEventPoster(const std::optional<std::string>& displayName = std::nullopt);

    // False when the server lacks XTEST.
    bool canPost() const override { return hasXTest_; }
    bool post(const KeyChord& chord) override;
    // The owners are read and the key events sent under a grab of the server, which handles no
    // other client's request meanwhile: the grab waits on no other client and lasts one owner
    // read per claim.
    ClaimedPost postClaimed(const KeyChord& chord, std::span<const SelectionClaim> claims) override;

private:
    mutable std::mutex mutex_;
    X11Connection connection_;
    bool hasXTest_ = false;
};

} // namespace platform
