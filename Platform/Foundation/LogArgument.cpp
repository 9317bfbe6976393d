#include "Platform/Foundation/LogArgument.hpp"

#include "Platform/Foundation/LogOutput.hpp"

#include <charconv>
#include <cmath>

namespace platform {
namespace {

std::string describeDouble(double value)
{
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // Whole numbers keep a decimal point, as a floating-point value prints elsewhere in the logs.
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

struct Describe {
    std::string operator()(std::int64_t value) const { return std::to_string(value); }
    std::string operator()(std::uint64_t value) const { return std::to_string(value); }
    std::string operator()(double value) const { return describeDouble(value); }
    std::string operator()(bool value) const { return value ? "true" : "false"; }
    std::string operator()(const std::string& value) const { return value; }
};

} // namespace

LogArgument::LogArgument(std::string_view value)
    : value_(value.size() > LogOutput::maximumMessageBytes ? LogOutput::cutToBound(value) : std::string(value))
{
}

std::string LogArgument::description() const
{
    return std::visit(Describe{}, value_);
}

} // namespace platform
