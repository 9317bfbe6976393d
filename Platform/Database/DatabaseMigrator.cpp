/*
 * Brings a database up to date by walking the registered migrations, each in its own write
 * transaction on the pool. Inside it the bookkeeping table is created if needed and asked for the
 * identifier; an absent migration runs and is then recorded. An exception ends the walk, so no
 * later migration runs ahead of a failed one.
 */
#include "Platform/Database/DatabaseMigrator.hpp"

#include <algorithm>
#include <stdexcept>

namespace platform {

namespace {

const std::string createTable = std::string("CREATE TABLE IF NOT EXISTS ") + DatabaseMigrator::appliedMigrationsTable +
                                " (identifier TEXT NOT NULL PRIMARY KEY)";
const std::string selectIdentifier =
    std::string("SELECT 1 FROM ") + DatabaseMigrator::appliedMigrationsTable + " WHERE identifier = ?";
const std::string insertIdentifier =
    std::string("INSERT INTO ") + DatabaseMigrator::appliedMigrationsTable + " (identifier) VALUES (?)";

} // namespace

void DatabaseMigrator::registerMigration(std::string identifier, Migration migration)
{
    // A second entry under the same identifier would find the first one's row and be skipped
    // silently, so it is refused here.
    const bool known = std::any_of(migrations_.begin(), migrations_.end(),
                                   [&](const Entry& entry) { return entry.identifier == identifier; });
    if (known) {
        throw std::invalid_argument("migration registered twice: " + identifier);
    }
    migrations_.push_back({std::move(identifier), std::move(migration)});
}

void DatabaseMigrator::migrate(DatabasePool& pool) const
{
    for (const auto& entry : migrations_) {
        // The check runs inside the write so that two processes opening the same file cannot
        // both apply a migration.
        pool.write([&](Database& database) {
            database.execute(createTable, {});
            if (database.fetchOne(selectIdentifier, {entry.identifier})) {
                // Leaves only the lambda: the transaction commits and the loop goes on to the next
                // entry.
                return;
            }
            entry.migration(database);
            database.execute(insertIdentifier, {entry.identifier});
        });
    }
}

std::set<std::string> DatabaseMigrator::appliedIdentifiers(Database& database)
{
    std::set<std::string> identifiers;
    // Selecting from a missing table would throw, so the schema is asked first; creating nothing
    // lets this work on a read-only connection.
    const auto exists = database.fetchOne("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                                          {std::string(appliedMigrationsTable)});
    if (!exists) {
        return identifiers;
    }
    for (const auto& row : database.fetchAll(std::string("SELECT identifier FROM ") + appliedMigrationsTable)) {
        identifiers.insert(row.get<std::string>("identifier"));
    }
    return identifiers;
}

} // namespace platform
