/*
 * Maps a status to its lower-case word; unknown and a value outside the enumeration both leave the
 * switch and share the final return.
 */
#include "TarnwellCore/Sync/OverallStatus.hpp"

namespace tarnwell {

std::string_view to_string(OverallStatus status)
{
    switch (status) {
    case OverallStatus::ok:
        return "ok";
    case OverallStatus::degraded:
        return "degraded";
    case OverallStatus::down:
        return "down";
    case OverallStatus::unknown:
        break;
    }
    return "unknown";
}

} // namespace tarnwell
