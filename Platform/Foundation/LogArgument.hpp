#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace platform {

// One argument of a log message, kept with its kind so formatting never reads a value as
// something it is not.
class LogArgument {
public:
    using Value = std::variant<std::int64_t, std::uint64_t, double, bool, std::string>;

    LogArgument(bool value) : value_(value) {}
    LogArgument(char value) : value_(std::string(1, value)) {}
    template <std::signed_integral T>
    LogArgument(T value) : value_(static_cast<std::int64_t>(value))
    {
    }
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) LogArgument(T value) : value_(static_cast<std::uint64_t>(value)) {}
    template <std::floating_point T>
    LogArgument(T value) : value_(static_cast<double>(value))
    {
    }
    // A text past what a log message holds keeps only its start and the cut marker
    // (LogOutput::cutToBound), so no message is ever built from a larger copy of it.
    LogArgument(std::string_view value);
    LogArgument(const std::string& value) : LogArgument(std::string_view(value)) {}
    LogArgument(const char* value) : LogArgument(std::string_view(value != nullptr ? value : "(null)")) {}
    LogArgument(const std::filesystem::path& value) : LogArgument(std::string_view(value.native())) {}

    const Value& value() const { return value_; }

    // The value's own text: decimal integers, shortest round-trip doubles, true/false, the text.
    std::string description() const;

private:
    Value value_;
};

} // namespace platform
