#pragma once

#include "Platform/Database/DatabaseValue.hpp"
#include "Platform/Database/Row.hpp"
#include "Platform/Database/Statement.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace platform {

// One SQLite connection, closed on destruction. Not thread-safe: a pool hands it to one thread
// at a time. Prepared statements are cached per connection and reused.
class Database {
public:
    enum class OpenMode { readWrite, readOnly };

    // Opens (read-write mode: creating) the file. The busy timeout makes a connection wait for a
    // lock held by another process instead of failing at once with "database is locked".
    Database(const std::string& path, OpenMode mode, std::chrono::milliseconds busyTimeout);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& path() const noexcept { return path_; }

    // Runs every statement of `sql` (no parameters), e.g. a migration's script.
    void execute(std::string_view sql);
    // Runs one statement with its arguments.
    void execute(std::string_view sql, const StatementArguments& arguments);
    // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
    std::int64_t changesCount() const noexcept;
    bool isInsideTransaction() const noexcept;
    // Whether the connection cannot write its main database (SQLite opens a file it may not write
    // read-only even when asked for read-write).
    bool isReadOnly() const noexcept;

    std::vector<Row> fetchAll(std::string_view sql, const StatementArguments& arguments = {});
    // Hands each row to `body` as it is stepped, without holding the whole result.
    void forEachRow(std::string_view sql, const StatementArguments& arguments,
                    const std::function<void(const Row&)>& body);
    std::optional<Row> fetchOne(std::string_view sql, const StatementArguments& arguments = {});

    // The first column of the first row as T; nothing when there is no row or the value is NULL.
    template <class T>
    std::optional<T> fetchValue(std::string_view sql, const StatementArguments& arguments = {})
    {
        auto row = fetchOne(sql, arguments);
        if (!row || row->values().empty() || row->values().front().isNull()) {
            return std::nullopt;
        }
        return row->get<T>(row->columnNames().front());
    }

private:
    struct Closer {
        void operator()(sqlite3* connection) const noexcept;
    };

    Statement& cachedStatement(std::string_view sql);

    std::string path_;
    std::unique_ptr<sqlite3, Closer> handle_;
    // Declared after the handle: statements are finalised before the connection closes.
    std::unordered_map<std::string, std::unique_ptr<Statement>> statements_;
};

} // namespace platform
