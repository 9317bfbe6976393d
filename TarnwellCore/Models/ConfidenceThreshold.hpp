#pragma once

namespace tarnwell::ConfidenceThreshold {

// At or above: the dictation is pasted without any hint.
inline constexpr double silent = 0.75;
// At or above (and below `silent`): pasted with a soft hint; below it the result is a swipe.
inline constexpr double soft = 0.6;

} // namespace tarnwell::ConfidenceThreshold
