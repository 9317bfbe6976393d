#pragma once

#include "Platform/AppKit/KeyboardState.hpp"
#include "Platform/AppKit/X11Connection.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The keys down on the X server, synthetic ones included, read on a connection of its own (one
// round trip per question).
class X11KeyboardState final : public KeyboardState {
public:
    // Throws X11Error when the display cannot be opened.
    explicit X11KeyboardState(const std::optional<std::string>& displayName = std::nullopt);

    bool isAnyDown(const KeyChord& chord) override;

private:
    // Follows layout and modifier changes announced since the last question.
    void followMappingChanges();

    std::mutex mutex_;
    X11Connection connection_;
};

} // namespace platform
