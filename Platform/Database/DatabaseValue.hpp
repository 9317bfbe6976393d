/*
 * Holds one SQLite value as a variant and maps C++ types to and from it. Values enter through
 * implicit constructors, so a braced argument list can mix types; they are read back through
 * DatabaseValueConvertible<T>::fromDatabaseValue. Specialising that trait is enough for a new type
 * to join in, because the constrained constructor picks it up.
 */
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform {

// Left undefined so that a type without a specialisation fails to compile instead of being stored
// in some default form.
template <class T>
struct DatabaseValueConvertible;

// One SQLite value: NULL, INTEGER, REAL or TEXT.
class DatabaseValue {
public:
    using Storage = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

    // A default value is NULL, because nullptr_t is the variant's first alternative.
    DatabaseValue() = default;
    DatabaseValue(std::nullptr_t) {}
    DatabaseValue(std::int64_t value) : storage_(value) {}
    DatabaseValue(double value) : storage_(value) {}
    DatabaseValue(std::string value) : storage_(std::move(value)) {}
    DatabaseValue(std::string_view value) : storage_(std::string(value)) {}
    // A literal converts equally well to std::string and std::string_view, so the call would be
    // ambiguous without this overload. The pointer must not be null.
    DatabaseValue(const char* value) : storage_(std::string(value)) {}

    // Any other type that knows how to become a database value (int, bool, optionals, dates).
    template <class T>
    requires requires(const T& value)
    {
        {
            DatabaseValueConvertible<T>::databaseValue(value)
            } -> std::same_as<DatabaseValue>;
    }
    // An int fits the int64 and double constructors equally well; this exact match settles it, so
    // 5 is stored as INTEGER. A specialisation must pass on one of the types above, since handing
    // back its own T would recurse without end.
    DatabaseValue(const T& value) : DatabaseValue(DatabaseValueConvertible<T>::databaseValue(value)) {}

    bool isNull() const noexcept { return std::holds_alternative<std::nullptr_t>(storage_); }
    const Storage& storage() const noexcept { return storage_; }

    // These accessors never convert: on REAL 3.0, integer() is null and real() is not. The pointer
    // refers into this object and must not outlive it or a change to it.
    const std::int64_t* integer() const noexcept { return std::get_if<std::int64_t>(&storage_); }
    const double* real() const noexcept { return std::get_if<double>(&storage_); }
    const std::string* text() const noexcept { return std::get_if<std::string>(&storage_); }

    // "NULL", "INTEGER", "REAL" or "TEXT", for error messages.
    std::string_view storageClassName() const noexcept;

    // The storage class counts as well as the content: INTEGER 1 differs from REAL 1.0, and two
    // NULLs are equal, unlike in SQL.
    friend bool operator==(const DatabaseValue&, const DatabaseValue&) = default;

private:
    Storage storage_;
};

using StatementArguments = std::vector<DatabaseValue>;

// Conversions between C++ values and database values. `fromDatabaseValue` returns nothing when
// the value cannot be read as T (NULL included, except for optionals).
template <>
struct DatabaseValueConvertible<std::int64_t> {
    static DatabaseValue databaseValue(std::int64_t value) { return DatabaseValue(value); }
    static std::optional<std::int64_t> fromDatabaseValue(const DatabaseValue& value);
};

template <>
struct DatabaseValueConvertible<int> {
    static DatabaseValue databaseValue(int value) { return DatabaseValue(std::int64_t{value}); }
    static std::optional<int> fromDatabaseValue(const DatabaseValue& value);
};

template <>
struct DatabaseValueConvertible<bool> {
    static DatabaseValue databaseValue(bool value) { return DatabaseValue(std::int64_t{value ? 1 : 0}); }
    static std::optional<bool> fromDatabaseValue(const DatabaseValue& value);
};

template <>
struct DatabaseValueConvertible<double> {
    static DatabaseValue databaseValue(double value) { return DatabaseValue(value); }
    static std::optional<double> fromDatabaseValue(const DatabaseValue& value);
};

template <>
struct DatabaseValueConvertible<std::string> {
    static DatabaseValue databaseValue(const std::string& value) { return DatabaseValue(value); }
    static std::optional<std::string> fromDatabaseValue(const DatabaseValue& value);
};

template <class T>
struct DatabaseValueConvertible<std::optional<T>> {
    static DatabaseValue databaseValue(const std::optional<T>& value)
    {
        return value ? DatabaseValue(*value) : DatabaseValue(nullptr);
    }
    // NULL reads as an absent value; anything else must convert to T.
    static std::optional<std::optional<T>> fromDatabaseValue(const DatabaseValue& value)
    {
        // The outer optional says whether the read succeeded, the inner one whether there is a
        // value. For optional<int>, NULL gives a present but empty inner optional, whereas TEXT
        // gives no result at all.
        if (value.isNull()) {
            return std::optional<T>{};
        }
        auto converted = DatabaseValueConvertible<T>::fromDatabaseValue(value);
        if (!converted) {
            return std::nullopt;
        }
        return std::optional<T>{std::move(*converted)};
    }
};

} // namespace platform
