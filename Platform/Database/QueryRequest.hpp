#pragma once

#include "Platform/Database/Database.hpp"
#include "Platform/Database/DatabaseError.hpp"
#include "Platform/Database/DatabaseValue.hpp"
#include "Platform/Database/Row.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A SELECT over the table of `Record` (a table with rowids), built from conditions (joined with
// AND), an ordering and a limit. `Record` provides `databaseTableName` and
// `static Record fromRow(const Row&)`.
template <class Record>
class QueryRequest {
public:
    static QueryRequest all() { return QueryRequest(); }

    // Adds an SQL condition whose `?` placeholders take `arguments`.
    QueryRequest filter(std::string condition, StatementArguments arguments = {}) const
    {
        QueryRequest copy = *this;
        copy.conditions_.push_back("(" + std::move(condition) + ")");
        copy.arguments_.insert(copy.arguments_.end(), arguments.begin(), arguments.end());
        return copy;
    }

    // Replaces the ordering, e.g. "createdAt DESC".
    QueryRequest order(std::string ordering) const
    {
        QueryRequest copy = *this;
        copy.ordering_ = std::move(ordering);
        return copy;
    }

    QueryRequest limit(std::int64_t count) const
    {
        QueryRequest copy = *this;
        copy.limit_ = count;
        return copy;
    }

    std::string selectSql() const
    {
        if (!ordering_.empty() && limit_) {
            return topRowsSql();
        }
        std::string sql = "SELECT * FROM " + tableName() + whereClause();
        if (!ordering_.empty()) {
            sql += " ORDER BY " + ordering_;
        }
        if (limit_) {
            sql += " LIMIT " + std::to_string(*limit_);
        }
        return sql;
    }

    const StatementArguments& arguments() const noexcept { return arguments_; }

    // Throws DatabaseError when a row cannot be read as a Record.
    std::vector<Record> fetchAll(Database& database) const
    {
        return fetchAll(database, [](const Row&, const DatabaseError& error) { throw error; });
    }

    // The same, but a row `Record::fromRow` cannot read goes to `onUnreadable(row, error)` and is
    // left out; the handler may throw to end the read.
    template <class OnUnreadable>
    std::vector<Record> fetchAll(Database& database, OnUnreadable onUnreadable) const
    {
        std::vector<Record> records;
        // Regrowing a vector of wide records costs more than the scan itself. Without conditions
        // SQLite counts the rows from the smallest index, so sizing up front is nearly free.
        if (conditions_.empty()) {
            const auto count = fetchCount(database);
            records.reserve(static_cast<std::size_t>(limit_ ? std::clamp<std::int64_t>(*limit_, 0, count) : count));
        }
        database.forEachRow(selectSql(), arguments_, [&](const Row& row) {
            try {
                records.push_back(Record::fromRow(row));
            } catch (const DatabaseError& error) {
                onUnreadable(row, error);
            }
        });
        return records;
    }

    std::optional<Record> fetchOne(Database& database) const
    {
        auto row = database.fetchOne(limit(1).selectSql(), arguments_);
        if (!row) {
            return std::nullopt;
        }
        return Record::fromRow(*row);
    }

    // The number of matching rows (the ordering and limit do not apply).
    std::int64_t fetchCount(Database& database) const
    {
        return database.fetchValue<std::int64_t>("SELECT COUNT(*) FROM " + tableName() + whereClause(), arguments_)
            .value_or(0);
    }

    // Deletes the matching rows and returns how many were deleted.
    std::int64_t deleteAll(Database& database) const
    {
        database.execute("DELETE FROM " + tableName() + whereClause(), arguments_);
        return database.changesCount();
    }

private:
    static std::string tableName() { return std::string(Record::databaseTableName); }

    std::string whereClause() const
    {
        std::string clause;
        for (const auto& condition : conditions_) {
            clause += (clause.empty() ? " WHERE " : " AND ") + condition;
        }
        return clause;
    }

    // Ordered with a limit, SQLite's sorter would carry every column of every scanned row; sorting
    // rowids first and then reading only the winning rows is several times faster on a large table.
    std::string topRowsSql() const
    {
        const std::string table = tableName();
        return "SELECT * FROM " + table + " WHERE rowid IN (SELECT rowid FROM " + table + whereClause() + " ORDER BY " +
               ordering_ + " LIMIT " + std::to_string(*limit_) + ") ORDER BY " + ordering_;
    }

    std::vector<std::string> conditions_;
    StatementArguments arguments_;
    std::string ordering_;
    std::optional<std::int64_t> limit_;
};

} // namespace platform
