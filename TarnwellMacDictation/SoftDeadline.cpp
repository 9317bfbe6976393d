/*
 * Scales an audio length into a bounded wait in seconds.
 */
#include "TarnwellMacDictation/SoftDeadline.hpp"

#include <algorithm>
#include <cmath>

namespace tarnwell::SoftDeadline {

double deadline(double audioDurationSeconds)
{
    // NaN would pass through std::max and std::clamp unchanged, so non-finite input is replaced
    // first.
    const double seconds = std::isfinite(audioDurationSeconds)
                               ? std::max(audioDurationSeconds, 0.0) * secondsPerAudioSecond + minSeconds
                               : minSeconds;
    return std::clamp(seconds, minSeconds, maxSeconds);
}

} // namespace tarnwell::SoftDeadline
