/*
 * Wraps one SQLite connection for running scripts and for parameterised statements. Scripts are
 * compiled piece by piece and discarded, while statements with arguments go through
 * cachedStatement(), which keeps them by SQL text for reuse. A cached statement left before its
 * last row has to be reset, as forEachRow() and fetchOne() do.
 */
#include "Platform/Database/Database.hpp"

#include "Platform/Database/DatabaseError.hpp"

#include <sqlite3.h>

namespace platform {

void Database::Closer::operator()(sqlite3* connection) const noexcept
{
    // The v2 form accepts a connection with unfinalized statements and delays the real close until
    // they are gone.
    sqlite3_close_v2(connection);
}

Database::Database(const std::string& path, OpenMode mode, std::chrono::milliseconds busyTimeout) : path_(path)
{
    // NOMUTEX turns off SQLite's lock on the connection, so callers must not use it from two
    // threads at once.
    const int flags = (mode == OpenMode::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOMUTEX;
    sqlite3* raw = nullptr;
    const int resultCode = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // SQLite usually returns a handle even when opening fails, so it is owned before the check and
    // closed on the throw. It is null when memory ran out, hence the fallbacks below.
    handle_.reset(raw);
    if (resultCode != SQLITE_OK) {
        const std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(resultCode);
        const int extended = raw ? sqlite3_extended_errcode(raw) : resultCode;
        throw DatabaseError(extended, message + " (" + path + ")");
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, static_cast<int>(busyTimeout.count()));
}

void Database::execute(std::string_view sql)
{
    while (!sql.empty()) {
        std::size_t consumed = 0;
        // Each statement is compiled only after the one before has run, so a script can create a
        // table and then insert into it.
        Statement statement(handle_.get(), sql, &consumed);
        if (!statement.isEmpty()) {
            while (statement.step()) {
            }
        }
        // If nothing was consumed, the rest is dropped, which ends the loop.
        sql.remove_prefix(consumed == 0 ? sql.size() : consumed);
    }
}

void Database::execute(std::string_view sql, const StatementArguments& arguments)
{
    Statement& statement = cachedStatement(sql);
    statement.bind(arguments);
    while (statement.step()) {
    }
}

std::int64_t Database::changesCount() const noexcept
{
    return sqlite3_changes64(handle_.get());
}

bool Database::isInsideTransaction() const noexcept
{
    return sqlite3_get_autocommit(handle_.get()) == 0;
}

bool Database::isReadOnly() const noexcept
{
    // SQLite answers 1 for read-only, 0 for writable and -1 for an unknown database name, so only
    // 1 counts.
    return sqlite3_db_readonly(handle_.get(), "main") == 1;
}

std::vector<Row> Database::fetchAll(std::string_view sql, const StatementArguments& arguments)
{
    std::vector<Row> rows;
    forEachRow(sql, arguments, [&](const Row& row) { rows.push_back(row); });
    return rows;
}

void Database::forEachRow(std::string_view sql, const StatementArguments& arguments,
                          const std::function<void(const Row&)>& body)
{
    Statement& statement = cachedStatement(sql);
    statement.bind(arguments);
    try {
        while (statement.step()) {
            body(statement.row());
        }
    } catch (...) {
        // Without the reset, the cached statement would stay mid-query and could hold its read
        // transaction open.
        statement.reset();
        throw;
    }
}

std::optional<Row> Database::fetchOne(std::string_view sql, const StatementArguments& arguments)
{
    Statement& statement = cachedStatement(sql);
    statement.bind(arguments);
    if (!statement.step()) {
        return std::nullopt;
    }
    Row row = statement.row();
    // The query may have more rows, so it is ended here, after the row has been taken.
    statement.reset();
    return row;
}

Statement& Database::cachedStatement(std::string_view sql)
{
    // Statements built with a variable number of parameters would grow the cache without bound.
    constexpr std::size_t capacity = 64;
    auto found = statements_.find(std::string(sql));
    if (found == statements_.end()) {
        if (statements_.size() >= capacity) {
            // The 65th distinct text empties the whole cache. References returned earlier end with
            // it, so they should not be kept across calls.
            statements_.clear();
        }
        auto statement = std::make_unique<Statement>(handle_.get(), sql);
        if (statement->isEmpty()) {
            throw DatabaseError(SQLITE_MISUSE, "empty statement", std::string(sql));
        }
        found = statements_.emplace(std::string(sql), std::move(statement)).first;
    }
    return *found->second;
}

} // namespace platform
