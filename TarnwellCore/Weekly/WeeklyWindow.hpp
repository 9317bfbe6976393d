#pragma once

#include <string>

#include "Platform/Foundation/Dates.hpp"

namespace tarnwell {

// The week whose report is due at `now`: the "yyyy-MM-dd" of the Monday (UTC) of the week before
// the one holding `now`.
std::string previousCompletedISOWeek(platform::Dates::TimePoint now);

} // namespace tarnwell
