#pragma once

// How long a dictation lets the cloud result catch up before the local text is pasted.
namespace tarnwell::SoftDeadline {

inline constexpr double minSeconds = 6;
inline constexpr double maxSeconds = 20;
inline constexpr double secondsPerAudioSecond = 0.15;

// clamp(max(a, 0) x 0.15 + 6, 6, 20) for an audio duration of a seconds; 6 when a is infinite or
// not a number.
double deadline(double audioDurationSeconds);

} // namespace tarnwell::SoftDeadline
