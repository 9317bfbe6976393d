#pragma once

#include "Platform/Database/Database.hpp"
#include "Platform/Database/DatabasePool.hpp"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace platform {

// Applies named migrations once each, in registration order. Each migration runs in its own
// write transaction together with the row that records its identifier, so it is either wholly
// applied and recorded or not at all. The migrator never erases or rebuilds a database.
class DatabaseMigrator {
public:
    using Migration = std::function<void(Database&)>;

    // The bookkeeping table: one row per applied identifier.
    static constexpr const char* appliedMigrationsTable = "appliedMigrations";

    // Throws std::invalid_argument when the identifier is already registered.
    void registerMigration(std::string identifier, Migration migration);

    // Applies every registered migration the database has not recorded yet; throws DatabaseError
    // from the first that fails, leaving the earlier ones applied.
    void migrate(DatabasePool& pool) const;

    // The identifiers recorded in the database (empty when it was never migrated).
    static std::set<std::string> appliedIdentifiers(Database& database);

private:
    struct Entry {
        std::string identifier;
        Migration migration;
    };

    std::vector<Entry> migrations_;
};

} // namespace platform
