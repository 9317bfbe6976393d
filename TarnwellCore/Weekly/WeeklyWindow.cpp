#include "TarnwellCore/Weekly/WeeklyWindow.hpp"

#include <chrono>

namespace tarnwell {

std::string previousCompletedISOWeek(platform::Dates::TimePoint now)
{
    // Any moment of the previous week names the same Monday.
    return platform::Dates::weekIdentifier(now - std::chrono::weeks(1));
}

} // namespace tarnwell
