#pragma once

#include "Platform/Database/DatabaseError.hpp"
#include "Platform/Database/DatabaseValue.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One fetched row. Values are looked up by column name, never by position, so a record can be
// read from a table whose physical column order differs from its own field order.
class Row {
public:
    Row(std::shared_ptr<const std::vector<std::string>> columnNames, std::vector<DatabaseValue> values);

    bool hasColumn(std::string_view column) const noexcept;
    // Throws DatabaseError when the row has no such column.
    const DatabaseValue& value(std::string_view column) const;
    const std::vector<std::string>& columnNames() const noexcept { return *columnNames_; }
    const std::vector<DatabaseValue>& values() const noexcept { return values_; }

    // The column's value converted to T; throws DatabaseError when the column is missing or its
    // value (NULL included, for a non-optional T) cannot be read as T.
    template <class T>
    T get(std::string_view column) const
    {
        const DatabaseValue& stored = value(column);
        auto converted = DatabaseValueConvertible<T>::fromDatabaseValue(stored);
        if (!converted) {
            throwConversionFailure(column, stored);
        }
        return std::move(*converted);
    }

private:
    [[noreturn]] static void throwConversionFailure(std::string_view column, const DatabaseValue& stored);
    const DatabaseValue* find(std::string_view column) const noexcept;

    std::shared_ptr<const std::vector<std::string>> columnNames_;
    std::vector<DatabaseValue> values_;
};

} // namespace platform
