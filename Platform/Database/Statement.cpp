/*
 * Wraps SQLite's C interface for one statement: the constructor prepares it, bind fills its
 * parameters, step advances it and row copies the current row out. Failures of prepare, bind and
 * step become DatabaseError, carrying the connection's error and the statement's own text. The
 * column names are read once after preparing and then shared by the rows made from the statement.
 * row is meaningful only after step has returned true.
 */
#include "Platform/Database/Statement.hpp"

#include "Platform/Database/DatabaseError.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

bool isBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Copies the names, since SQLite owns the returned strings and may drop them when it prepares the
// statement again.
std::vector<std::string> columnNamesOf(sqlite3_stmt* statement)
{
    std::vector<std::string> names;
    const int count = sqlite3_column_count(statement);
    names.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        names.emplace_back(sqlite3_column_name(statement, index));
    }
    return names;
}

DatabaseValue columnValue(sqlite3_stmt* statement, int index)
{
    // The type is that of the value in this row, not the column's declared type, so one column can
    // give an integer in one row and text in the next.
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
        return DatabaseValue(static_cast<std::int64_t>(sqlite3_column_int64(statement, index)));
    case SQLITE_FLOAT:
        return DatabaseValue(sqlite3_column_double(statement, index));
    case SQLITE_NULL:
        return DatabaseValue(nullptr);
    default: {
        // TEXT, and BLOB read as its bytes; this layer stores no blobs of its own.
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
        // The size is asked for after sqlite3_column_text, which may convert the value and so
        // change its length. Using it instead of a terminator keeps embedded zero bytes; an empty
        // BLOB gives a null pointer and size 0.
        const int size = sqlite3_column_bytes(statement, index);
        return DatabaseValue(std::string(bytes ? bytes : "", static_cast<std::size_t>(size)));
    }
    }
}

} // namespace

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const noexcept
{
    sqlite3_finalize(statement);
}

Statement::Statement(sqlite3* connection, std::string_view sql, std::size_t* consumed) : connection_(connection)
{
    const char* tail = nullptr;
    sqlite3_stmt* raw = nullptr;
    const int resultCode = sqlite3_prepare_v3(connection, sql.data(), static_cast<int>(sql.size()),
                                              SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    handle_.reset(raw);
    // For "SELECT 1; SELECT 2" the tail is at offset 9, so sql_ becomes "SELECT 1;" and " SELECT
    // 2" is left over. sql_ is set before the result is checked because fail() quotes it.
    const auto used = static_cast<std::size_t>(tail ? tail - sql.data() : sql.size());
    sql_ = std::string(sql.substr(0, used));
    if (resultCode != SQLITE_OK) {
        fail();
    }
    if (consumed) {
        *consumed = used;
    } else if (!isBlank(sql.substr(used))) {
        throw DatabaseError(SQLITE_MISUSE, "multiple statements found", std::string(sql));
    }
    // Without a handle columnNames_ stays null, so row() must not be called on an empty statement.
    if (handle_) {
        columnNames_ = std::make_shared<const std::vector<std::string>>(columnNamesOf(handle_.get()));
    }
}

// Reads the connection's latest error, so call it before any other SQLite call on that connection.
void Statement::fail() const
{
    throw DatabaseError(sqlite3_extended_errcode(connection_), sqlite3_errmsg(connection_), sql_);
}

void Statement::bind(const StatementArguments& arguments)
{
    // SQLite refuses to bind to a statement in mid-run, so the reset comes first.
    sqlite3_reset(handle_.get());
    sqlite3_clear_bindings(handle_.get());
    const int expected = sqlite3_bind_parameter_count(handle_.get());
    // Checked here because SQLite would silently treat a parameter left unbound as NULL.
    if (static_cast<int>(arguments.size()) != expected) {
        throw DatabaseError(SQLITE_MISUSE,
                            "wrong number of statement arguments: expected " + std::to_string(expected) + ", got " +
                                std::to_string(arguments.size()),
                            sql_);
    }
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        // SQLite numbers parameters from 1, so arguments[0] goes to parameter 1.
        bindValue(static_cast<int>(index) + 1, arguments[index]);
    }
}

void Statement::bindValue(int index, const DatabaseValue& value)
{
    sqlite3_stmt* statement = handle_.get();
    int resultCode = SQLITE_OK;
    if (const auto* integer = value.integer()) {
        resultCode = sqlite3_bind_int64(statement, index, *integer);
    } else if (const auto* real = value.real()) {
        resultCode = sqlite3_bind_double(statement, index, *real);
    } else if (const auto* text = value.text()) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the arguments need not outlive bind.
        resultCode = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
        resultCode = sqlite3_bind_null(statement, index);
    }
    if (resultCode != SQLITE_OK) {
        fail();
    }
}

bool Statement::step()
{
    const int resultCode = sqlite3_step(handle_.get());
    if (resultCode == SQLITE_ROW) {
        return true;
    }
    if (resultCode == SQLITE_DONE) {
        return false;
    }
    // The extended code and message come from the connection; reset so the statement can be reused.
    const int extended = sqlite3_extended_errcode(connection_);
    // Copied before the reset, since SQLite owns the message and later calls may overwrite it.
    std::string message = sqlite3_errmsg(connection_);
    sqlite3_reset(handle_.get());
    throw DatabaseError(extended, message, sql_);
}

void Statement::reset() noexcept
{
    // The result is ignored: sqlite3_reset only repeats the error of the last step, which step()
    // has already thrown.
    sqlite3_reset(handle_.get());
}

Row Statement::row() const
{
    std::vector<DatabaseValue> values;
    const auto count = columnNames_->size();
    values.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        values.push_back(columnValue(handle_.get(), static_cast<int>(index)));
    }
    // The values are copies, so the Row stays valid after the next step or reset.
    return Row(columnNames_, std::move(values));
}

} // namespace platform
