#pragma once

#include "Platform/Database/DatabaseValue.hpp"
#include "Platform/Database/Row.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

// One prepared SQLite statement, finalised on destruction. Bound to the connection it was
// prepared on and used by one thread at a time, like that connection.
class Statement {
public:
    // Prepares the first statement of `sql`. When `consumed` is given, the number of characters
    // used is stored there and the rest of the text is left to the caller; otherwise anything but
    // white space after the first statement is an error.
    Statement(sqlite3* connection, std::string_view sql, std::size_t* consumed = nullptr);

    // True when the text held only white space or comments: there is nothing to run.
    bool isEmpty() const noexcept { return handle_ == nullptr; }
    const std::string& sql() const noexcept { return sql_; }

    // Resets the statement and binds the arguments to its parameters, in order.
    void bind(const StatementArguments& arguments);
    // Advances; true when a row is available through row().
    bool step();
    Row row() const;
    // Ends the current run, releasing the read lock an unfinished statement keeps.
    void reset() noexcept;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const noexcept;
    };

    [[noreturn]] void fail() const;
    void bindValue(int index, const DatabaseValue& value);

    sqlite3* connection_;
    std::unique_ptr<sqlite3_stmt, Finalizer> handle_;
    std::string sql_;
    std::shared_ptr<const std::vector<std::string>> columnNames_;
};

} // namespace platform
