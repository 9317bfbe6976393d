#include "Platform/Foundation/LocalCalendar.hpp"

#include <ctime>

namespace platform::LocalCalendar {
namespace {

std::tm localFields(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm fields{};
    localtime_r(&seconds, &fields);
    return fields;
}

} // namespace

bool isSameDay(std::chrono::system_clock::time_point a, std::chrono::system_clock::time_point b)
{
    const auto first = localFields(a);
    const auto second = localFields(b);
    return first.tm_year == second.tm_year && first.tm_yday == second.tm_yday;
}

} // namespace platform::LocalCalendar
