/*
 * Finds a row's values by column name and raises the errors for absent columns and unreadable
 * values. Names are shared through a pointer and paired with values by position, so the pointer
 * must not be null and both lists must agree in length and order.
 */
#include "Platform/Database/Row.hpp"

#include <sqlite3.h>

namespace platform {

Row::Row(std::shared_ptr<const std::vector<std::string>> columnNames, std::vector<DatabaseValue> values)
    : columnNames_(std::move(columnNames)), values_(std::move(values))
{
}

const DatabaseValue* Row::find(std::string_view column) const noexcept
{
    // Rows are narrow (a few dozen columns): a linear scan beats building an index per row.
    const auto& names = *columnNames_;
    // The first match wins: if a join yields two columns named id, the second cannot be reached by
    // name.
    for (std::size_t index = 0; index < names.size(); ++index) {
        const std::string& name = names[index];
        // Column names are case-insensitive in SQLite.
        if (name.size() == column.size() &&
            sqlite3_strnicmp(name.data(), column.data(), static_cast<int>(column.size())) == 0) {
            // Points into this row, so it must not outlive it.
            return &values_[index];
        }
    }
    return nullptr;
}

bool Row::hasColumn(std::string_view column) const noexcept
{
    return find(column) != nullptr;
}

const DatabaseValue& Row::value(std::string_view column) const
{
    if (const auto* found = find(column)) {
        return *found;
    }
    throw DatabaseError(SQLITE_ERROR, "no such column in row: " + std::string(column));
}

void Row::throwConversionFailure(std::string_view column, const DatabaseValue& stored)
{
    throw DatabaseError(SQLITE_MISMATCH, "could not read " + std::string(stored.storageClassName()) +
                                             " value of column " + std::string(column));
}

} // namespace platform
