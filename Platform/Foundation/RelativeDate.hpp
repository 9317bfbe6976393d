#pragma once

#include <chrono>
#include <string>
#include <string_view>

// A moment told relative to another, the way a list shows when something last happened.
namespace platform::RelativeDate {

// `date` as seen from `now`, in the largest whole unit that fits (years of 365 days, months of
// 30, weeks, days, hours, minutes, seconds) with abbreviated unit names: "5 min. ago",
// "in 2 hr.", "3 days ago", "in 0 sec." for the same moment. Worded in `locale` (an ICU locale
// name such as "en_US"), or the process's locale when it is empty; an unknown locale gets ICU's
// root wording. Empty only when ICU has no data to word it with.
std::string abbreviated(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now,
                        std::string_view locale = {});

} // namespace platform::RelativeDate
