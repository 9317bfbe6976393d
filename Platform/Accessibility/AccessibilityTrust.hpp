#pragma once

namespace platform {

// What the accessibility bus answered about reading other applications' elements.
enum class AccessibilityTrust {
    trusted,
    // No bus, or a bus that refused: this process cannot read other applications.
    untrusted,
    // The bus, its launcher or its registry did not answer within its bound: says nothing of
    // whether this process may read other applications.
    busNotAnswering,
};

} // namespace platform
