/*
 * Reads stored values back as C++ types, giving nothing where the storage class or range does not
 * fit. The int and bool readers go through the 64-bit one and so also accept whole REALs; text is
 * never parsed as a number.
 */
#include "Platform/Database/DatabaseValue.hpp"

#include <cmath>
#include <limits>

namespace platform {

std::string_view DatabaseValue::storageClassName() const noexcept
{
    // Indexed by the variant's active alternative, so the order must match DatabaseValue::Storage.
    static constexpr std::string_view names[] = {"NULL", "INTEGER", "REAL", "TEXT"};
    return names[storage_.index()];
}

std::optional<std::int64_t> DatabaseValueConvertible<std::int64_t>::fromDatabaseValue(const DatabaseValue& value)
{
    if (const auto* integer = value.integer()) {
        return *integer;
    }
    // A REAL holding a whole number in range reads as an integer, as SQLite's own affinity would.
    if (const auto* real = value.real()) {
        constexpr double bound = 9223372036854775808.0; // 2^63
        // 3.0 reads as 3, while 3.5 gives nothing. The upper bound is exclusive because 2^63
        // itself does not fit, and casting an out-of-range double is undefined; NaN fails the
        // equality, infinities the range.
        if (std::trunc(*real) == *real && *real >= -bound && *real < bound) {
            return static_cast<std::int64_t>(*real);
        }
    }
    return std::nullopt;
}

std::optional<int> DatabaseValueConvertible<int>::fromDatabaseValue(const DatabaseValue& value)
{
    const auto wide = DatabaseValueConvertible<std::int64_t>::fromDatabaseValue(value);
    if (!wide || *wide < std::numeric_limits<int>::min() || *wide > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*wide);
}

std::optional<bool> DatabaseValueConvertible<bool>::fromDatabaseValue(const DatabaseValue& value)
{
    const auto wide = DatabaseValueConvertible<std::int64_t>::fromDatabaseValue(value);
    if (!wide) {
        return std::nullopt;
    }
    return *wide != 0;
}

std::optional<double> DatabaseValueConvertible<double>::fromDatabaseValue(const DatabaseValue& value)
{
    if (const auto* real = value.real()) {
        return *real;
    }
    if (const auto* integer = value.integer()) {
        // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
        return static_cast<double>(*integer);
    }
    return std::nullopt;
}

std::optional<std::string> DatabaseValueConvertible<std::string>::fromDatabaseValue(const DatabaseValue& value)
{
    if (const auto* text = value.text()) {
        return *text;
    }
    return std::nullopt;
}

} // namespace platform
