#pragma once

#include <chrono>

// Calendar questions in the user's local time zone (the TZ environment or /etc/localtime).
namespace platform::LocalCalendar {

// True when both moments fall on the same local calendar day.
bool isSameDay(std::chrono::system_clock::time_point a, std::chrono::system_clock::time_point b);

} // namespace platform::LocalCalendar
