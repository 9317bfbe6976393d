#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Who owns a selection, as the X server is to name it at the moment a keystroke goes out (see
// KeyEventPoster::postClaimed()).
struct SelectionClaim {
    std::string selection;   // its name: CLIPBOARD, PRIMARY
    std::uint64_t owner = 0; // the owner's window; 0 for none

    friend bool operator==(const SelectionClaim&, const SelectionClaim&) = default;
};

} // namespace platform
