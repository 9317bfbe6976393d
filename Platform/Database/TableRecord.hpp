#pragma once

#include "Platform/Database/Database.hpp"
#include "Platform/Database/DatabaseValue.hpp"
#include "Platform/Database/PersistenceContainer.hpp"
#include "Platform/Database/QueryRequest.hpp"
#include "Platform/Database/Row.hpp"

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A value stored as one row of its table, mapped by column name both ways.
template <class Record>
concept TableRecord = requires(const Record& record, const Row& row, PersistenceContainer& container)
{
    {
        Record::databaseTableName
        } -> std::convertible_to<std::string_view>;
    {
        Record::databasePrimaryKey
        } -> std::convertible_to<std::string_view>;
    {
        Record::fromRow(row)
        } -> std::same_as<Record>;
    record.encode(container);
};

namespace persistence {

template <TableRecord Record>
PersistenceContainer encoded(const Record& record)
{
    PersistenceContainer container;
    record.encode(container);
    return container;
}

template <TableRecord Record>
const DatabaseValue& primaryKeyValue(const PersistenceContainer& container)
{
    for (const auto& [column, value] : container.columns()) {
        if (column == Record::databasePrimaryKey) {
            return value;
        }
    }
    throw DatabaseError(SQLITE_MISUSE,
                        "record does not encode its primary key " + std::string(Record::databasePrimaryKey));
}

// INSERT of every encoded column.
template <TableRecord Record>
void insert(Database& database, const Record& record)
{
    const auto container = encoded(record);
    std::string names;
    std::string placeholders;
    StatementArguments arguments;
    for (const auto& [column, value] : container.columns()) {
        names += (names.empty() ? "" : ", ") + column;
        placeholders += placeholders.empty() ? "?" : ", ?";
        arguments.push_back(value);
    }
    database.execute("INSERT INTO " + std::string(Record::databaseTableName) + " (" + names + ") VALUES (" +
                         placeholders + ")",
                     arguments);
}

// UPDATE of every encoded column but the key, on the row with the record's key; true when a row
// matched.
template <TableRecord Record>
bool update(Database& database, const Record& record)
{
    const auto container = encoded(record);
    std::string assignments;
    StatementArguments arguments;
    for (const auto& [column, value] : container.columns()) {
        if (column == Record::databasePrimaryKey) {
            continue;
        }
        assignments += (assignments.empty() ? "" : ", ") + column + " = ?";
        arguments.push_back(value);
    }
    arguments.push_back(primaryKeyValue<Record>(container));
    database.execute("UPDATE " + std::string(Record::databaseTableName) + " SET " + assignments + " WHERE " +
                         std::string(Record::databasePrimaryKey) + " = ?",
                     arguments);
    return database.changesCount() > 0;
}

// Updates the row with the record's key, or inserts the record when there is none.
template <TableRecord Record>
void save(Database& database, const Record& record)
{
    if (!update(database, record)) {
        insert(database, record);
    }
}

template <TableRecord Record>
QueryRequest<Record> filterByKey(const DatabaseValue& key)
{
    return QueryRequest<Record>::all().filter(std::string(Record::databasePrimaryKey) + " = ?", {key});
}

template <TableRecord Record>
std::optional<Record> fetchOne(Database& database, const DatabaseValue& key)
{
    return filterByKey<Record>(key).fetchOne(database);
}

// Deletes the row with that key; true when there was one.
template <TableRecord Record>
bool deleteOne(Database& database, const DatabaseValue& key)
{
    return filterByKey<Record>(key).deleteAll(database) > 0;
}

} // namespace persistence

} // namespace platform
