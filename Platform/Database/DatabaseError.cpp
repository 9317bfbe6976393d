/*
 * Composes the text an SQLite failure shows through what(), keeps its parts available separately,
 * and tells temporary lock conflicts from other failures.
 */
#include "Platform/Database/DatabaseError.hpp"

#include <sqlite3.h>

namespace platform {

namespace {

std::string describe(int resultCode, const std::string& message, const std::string& sql)
{
    std::string text = "SQLite error " + std::to_string(resultCode) + ": " + message;
    if (!sql.empty()) {
        text += " - while executing `" + sql + "`";
    }
    return text;
}

} // namespace

DatabaseError::DatabaseError(int resultCode, const std::string& message, const std::string& sql)
    : std::runtime_error(describe(resultCode, message, sql)), resultCode_(resultCode), message_(message), sql_(sql)
{
}

bool DatabaseError::isBusy() const noexcept
{
    // Extended codes match too: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
    return primaryResultCode() == SQLITE_BUSY || primaryResultCode() == SQLITE_LOCKED;
}

} // namespace platform
