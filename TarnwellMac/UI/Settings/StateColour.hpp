#pragma once

namespace tarnwell {

// The colour a settings screen gives a state: its dot, its label and sometimes its icon.
enum class StateColour {
    secondary,
    blue,
    green,
    orange,
    red,
};

} // namespace tarnwell
