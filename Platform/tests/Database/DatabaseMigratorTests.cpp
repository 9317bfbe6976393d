/*
 * Checks that schema migrations run in order, once each, and take effect completely or not at all,
 * using an SQLite file in a temporary directory. The fixture builds migrators whose steps note
 * their identifier in a shared list as they run. Tests compare that list, which shows what ran
 * now, with the identifiers the database has recorded, which show what was ever applied.
 */
#include "Platform/Database/DatabaseError.hpp"
#include "Platform/Database/DatabaseMigrator.hpp"
#include "Platform/Database/DatabasePool.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace platform;

namespace {

// `path` is computed from `folder`, so `folder` has to stay declared before it.
struct DatabaseMigratorTest : testing::Test {
    TemporaryDirectory folder{"migrator-tests"};
    std::string path = (folder / "migrate.sqlite").string();
    std::vector<std::string> ran;

    // Registers the first `count` steps as v1, v2 and so on; `count` may be at most 3, the length
    // of the array. The callbacks capture the fixture, so the migrator must not outlive it.
    DatabaseMigrator migrator(int count)
    {
        DatabaseMigrator migrator;
        const char* steps[] = {
            "CREATE TABLE t (a TEXT NOT NULL)",
            "ALTER TABLE t ADD COLUMN b INTEGER NOT NULL DEFAULT 0",
            "ALTER TABLE t ADD COLUMN c TEXT",
        };
        for (int index = 0; index < count; ++index) {
            const std::string identifier = "v" + std::to_string(index + 1);
            // The identifier and SQL are captured by value because the callback runs after the
            // loop's variables are gone.
            migrator.registerMigration(identifier, [this, identifier, sql = std::string(steps[index])](Database& db) {
                ran.push_back(identifier);
                db.execute(sql);
            });
        }
        return migrator;
    }

    std::set<std::string> applied(DatabasePool& pool)
    {
        return pool.read([](Database& database) { return DatabaseMigrator::appliedIdentifiers(database); });
    }
};

} // namespace

TEST_F(DatabaseMigratorTest, AppliesInRegistrationOrderOnceEach)
{
    DatabasePool pool(path);
    migrator(3).migrate(pool);
    EXPECT_EQ(ran, (std::vector<std::string>{"v1", "v2", "v3"}));
    EXPECT_EQ(applied(pool), (std::set<std::string>{"v1", "v2", "v3"}));

    ran.clear();
    // This is a new migrator with the same identifiers, so only the record in the database can
    // tell it that nothing is left to run.
    migrator(3).migrate(pool);
    EXPECT_TRUE(ran.empty());
}

TEST_F(DatabaseMigratorTest, UpgradesAnOlderDatabaseAndKeepsItsRows)
{
    {
        // The inner scope closes this pool before the file is opened again, as on a later start.
        DatabasePool pool(path);
        migrator(1).migrate(pool);
        pool.write([](Database& database) { database.execute("INSERT INTO t (a) VALUES ('kept')"); });
    }
    ran.clear();
    DatabasePool pool(path);
    migrator(3).migrate(pool);
    EXPECT_EQ(ran, (std::vector<std::string>{"v2", "v3"}));
    const auto row = pool.read([](Database& database) { return database.fetchOne("SELECT * FROM t"); });
    ASSERT_TRUE(row);
    EXPECT_EQ(row->get<std::string>("a"), "kept");
    // The row was inserted before column b existed, so it reads the column's default, 0; column c
    // has no default and reads NULL.
    EXPECT_EQ(row->get<int>("b"), 0);
    EXPECT_TRUE(row->value("c").isNull());
}

TEST_F(DatabaseMigratorTest, AFailingMigrationIsNeitherAppliedNorRecorded)
{
    DatabasePool pool(path);
    DatabaseMigrator failing = migrator(1);
    failing.registerMigration("v2", [](Database& database) {
        // This statement succeeds and the next one fails. The single column counted at the end
        // shows that the first was undone too, while v1 stays applied and v3 never starts.
        database.execute("ALTER TABLE t ADD COLUMN b INTEGER");
        database.execute("ALTER TABLE nowhere ADD COLUMN c TEXT");
    });
    failing.registerMigration("v3", [&](Database&) { ran.push_back("v3"); });

    EXPECT_THROW(failing.migrate(pool), DatabaseError);
    EXPECT_EQ(applied(pool), (std::set<std::string>{"v1"}));
    EXPECT_EQ(ran, (std::vector<std::string>{"v1"}));
    const auto columns = pool.read([](Database& database) { return database.fetchAll("PRAGMA table_info(t)"); });
    EXPECT_EQ(columns.size(), 1u);
}

TEST_F(DatabaseMigratorTest, RejectsAnIdentifierRegisteredTwice)
{
    DatabaseMigrator migrator;
    migrator.registerMigration("v1", [](Database&) {});
    // The duplicate is refused at registration, before any database is involved.
    EXPECT_THROW(migrator.registerMigration("v1", [](Database&) {}), std::invalid_argument);
}
