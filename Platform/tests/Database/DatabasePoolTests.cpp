/*
 * Exercises a connection pool on an SQLite file: how connections are prepared, how writes commit
 * or roll back, and what readers see meanwhile. The fixture supplies a temporary path, a
 * configuration with recognisable settings, and a row count that goes through a read. Most tests
 * create a table through pool.write and then check it through pool.read. The concurrency tests use
 * gates or joins to fix the order of events, or run many threads and check an invariant.
 */
#include "Platform/Database/DatabaseError.hpp"
#include "Platform/Database/DatabasePool.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/Gate.hpp"
#include "TestSupport/TestFiles.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace platform;

namespace {

using testsupport::readFile;

using testsupport::Gate;

struct DatabasePoolTest : testing::Test {
    TemporaryDirectory folder{"pool-tests"};
    std::string path = (folder / "pool.sqlite").string();

    // These settings belong to a connection and not to the file, so each new connection has to run
    // the callback. SQLite's usual checkpoint interval is 1000 pages, so reading back 100 shows
    // that the callback ran.
    DatabaseConfiguration configuration()
    {
        DatabaseConfiguration configuration;
        configuration.prepareDatabase = [](Database& database) {
            database.execute("PRAGMA synchronous = FULL");
            database.execute("PRAGMA wal_autocheckpoint = 100");
        };
        return configuration;
    }

    std::int64_t countRows(DatabasePool& pool)
    {
        return pool.read([](Database& database) {
            // COUNT(*) always yields a row, so -1 would stand for a missing value and can't be
            // mistaken for an empty table.
            return database.fetchValue<std::int64_t>("SELECT COUNT(*) FROM t").value_or(-1);
        });
    }
};

} // namespace

TEST_F(DatabasePoolTest, EveryConnectionIsPreparedAndTheFileIsInWalMode)
{
    std::atomic<int> prepared = 0;
    auto configuration = this->configuration();
    // Copied before the member is replaced, so that the wrapper calls the original callback and
    // not itself.
    auto base = configuration.prepareDatabase;
    configuration.prepareDatabase = [&](Database& database) {
        base(database);
        ++prepared;
    };
    DatabasePool pool(path, configuration);
    // Opening the pool prepares one connection. The write below reuses it, and the first read
    // brings the second one, which makes the count 2.
    EXPECT_EQ(prepared, 1);

    const auto settings = [](Database& database) {
        return std::make_tuple(database.fetchValue<std::string>("PRAGMA journal_mode"),
                               database.fetchValue<std::int64_t>("PRAGMA synchronous"),
                               database.fetchValue<std::int64_t>("PRAGMA wal_autocheckpoint"));
    };
    // SQLite reports synchronous = FULL as the number 2.
    const auto expected = std::make_tuple(std::optional<std::string>("wal"), std::optional<std::int64_t>(2),
                                          std::optional<std::int64_t>(100));
    EXPECT_EQ(pool.write(settings), expected);
    EXPECT_EQ(pool.read(settings), expected);
    EXPECT_EQ(prepared, 2);
    // SQLite normally removes the -wal file when the last connection closes, so this has to be
    // checked while the pool is open.
    EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
}

TEST_F(DatabasePoolTest, FailingPreparationFailsTheOpening)
{
    DatabaseConfiguration configuration;
    configuration.prepareDatabase = [](Database& database) { database.execute("PRAGMA no_such_thing = ("); };
    EXPECT_THROW(DatabasePool(path, configuration), DatabaseError);
}

TEST_F(DatabasePoolTest, WritesCommitOrRollBackAsAWhole)
{
    DatabasePool pool(path, configuration());
    pool.write([](Database& database) { database.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"); });

    // The body fails by an exception of its own, which must roll back the insert and still reach
    // the caller with its type unchanged.
    EXPECT_THROW(pool.write([](Database& database) {
        database.execute("INSERT INTO t (v) VALUES ('a')");
        throw std::runtime_error("caller failed");
    }),
                 std::runtime_error);
    // The second insert repeats primary key 1. The first had succeeded, so the count of 0 below
    // shows that it was rolled back as well.
    EXPECT_THROW(pool.write([](Database& database) {
        database.execute("INSERT INTO t (id, v) VALUES (1, 'a')");
        database.execute("INSERT INTO t (id, v) VALUES (1, 'b')");
    }),
                 DatabaseError);
    EXPECT_EQ(countRows(pool), 0);

    EXPECT_EQ(pool.write([](Database& database) {
        database.execute("INSERT INTO t (v) VALUES ('a'), ('b')");
        return database.changesCount();
    }),
              2);
    EXPECT_EQ(countRows(pool), 2);
}

TEST_F(DatabasePoolTest, ReadersCannotWrite)
{
    DatabasePool pool(path, configuration());
    pool.write([](Database& database) { database.execute("CREATE TABLE t (v)"); });
    try {
        pool.read([](Database& database) { database.execute("INSERT INTO t VALUES (1)", {}); });
        FAIL() << "a reader wrote";
    } catch (const DatabaseError& error) {
        // The primary code shows that the connection refused the write; a missing table or a
        // syntax error would give a different code.
        EXPECT_EQ(error.primaryResultCode(), SQLITE_READONLY);
    }
    EXPECT_EQ(countRows(pool), 0);
}

TEST_F(DatabasePoolTest, ReadersSeeTheLastCommitWhileAWriteIsInProgress)
{
    DatabasePool pool(path, configuration());
    pool.write([](Database& database) { database.execute("CREATE TABLE t (v); INSERT INTO t VALUES (1);"); });

    // The gates fix the order: the row is inserted, the main thread counts, and only then may the
    // write commit. Without them the read could fall before or after the whole write and prove
    // nothing.
    Gate inserted;
    Gate readDone;
    std::thread writer([&] {
        pool.write([&](Database& database) {
            database.execute("INSERT INTO t VALUES (2)");
            inserted.open();
            readDone.wait();
        });
    });
    inserted.wait();
    // A failed EXPECT doesn't leave the test, so the gate below still opens and the writer can
    // finish.
    EXPECT_EQ(countRows(pool), 1);
    readDone.open();
    writer.join();
    EXPECT_EQ(countRows(pool), 2);
}

TEST_F(DatabasePoolTest, AReadTransactionKeepsOneSnapshot)
{
    DatabasePool pool(path, configuration());
    pool.write([](Database& database) { database.execute("CREATE TABLE t (v); INSERT INTO t VALUES (1);"); });

    const auto [before, after] = pool.read([&](Database& database) {
        const auto first = database.fetchValue<std::int64_t>("SELECT COUNT(*) FROM t");
        // Joining here means the other transaction has committed before the second count. That
        // count must still be 1, because the read transaction began before the commit; the new row
        // shows only in the read after it.
        std::thread([&] { pool.write([](Database& w) { w.execute("INSERT INTO t VALUES (2)"); }); }).join();
        const auto second = database.fetchValue<std::int64_t>("SELECT COUNT(*) FROM t");
        return std::make_pair(first, second);
    });
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(countRows(pool), 2);
}

// Each write moves an amount between two accounts; every read must see the total intact.
TEST_F(DatabasePoolTest, ConcurrentReadersNeverSeeHalfAWrite)
{
    auto configuration = this->configuration();
    // Six threads read through at most three reader connections, so the readers also compete for
    // connections.
    configuration.maximumReaderCount = 3;
    DatabasePool pool(path, configuration);
    pool.write([](Database& database) {
        database.execute("CREATE TABLE account (id INTEGER PRIMARY KEY, balance INTEGER NOT NULL);"
                         "INSERT INTO account VALUES (1, 1000), (2, 1000);");
    });

    constexpr int writes = 200;
    std::atomic<bool> writing = true;
    std::atomic<int> failures = 0;
    std::vector<std::thread> readers;
    for (int index = 0; index < 6; ++index) {
        readers.emplace_back([&] {
            while (writing) {
                try {
                    const auto total = pool.read([](Database& database) {
                        // Two separate statements, so a commit could fall between them if the read
                        // had no snapshot: 1000 from the first and 1001 from the second would give
                        // 2001.
                        const auto a = database.fetchValue<std::int64_t>("SELECT balance FROM account WHERE id = 1");
                        const auto b = database.fetchValue<std::int64_t>("SELECT balance FROM account WHERE id = 2");
                        return a.value_or(0) + b.value_or(0);
                    });
                    if (total != 2000) {
                        ++failures;
                    }
                } catch (const DatabaseError&) {
                    // Counted here because an exception that leaves a std::thread's function ends
                    // the process.
                    ++failures;
                }
            }
        });
    }
    std::vector<std::thread> writers;
    for (int index = 0; index < 2; ++index) {
        writers.emplace_back([&] {
            // Two writers with 100 steps each make 200 transfers, so account 2 must end at 1200.
            for (int step = 0; step < writes / 2; ++step) {
                pool.write([&](Database& database) {
                    // Between these two updates the total is 1999, a state that no reader may see.
                    database.execute("UPDATE account SET balance = balance - 1 WHERE id = 1");
                    database.execute("UPDATE account SET balance = balance + 1 WHERE id = 2");
                });
            }
        });
    }
    for (auto& thread : writers) {
        thread.join();
    }
    // Cleared only after the writers are joined, so reads go on during all the writes; the
    // readers' loops end only through this flag.
    writing = false;
    for (auto& thread : readers) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(pool.read([](Database& database) {
        return database.fetchValue<std::int64_t>("SELECT balance FROM account WHERE id = 2");
    }),
              1000 + writes);
}

TEST_F(DatabasePoolTest, AFileThatIsNotADatabaseFailsAndIsLeftUntouched)
{
    {
        // The scope closes the stream, so all 5000 bytes are in the file before it is read and
        // opened as a database.
        std::ofstream stream(path, std::ios::binary);
        stream << std::string(5000, 'x');
    }
    const auto before = readFile(path);
    try {
        DatabasePool pool(path, configuration());
        FAIL() << "opened a text file";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.primaryResultCode(), SQLITE_NOTADB);
        EXPECT_NE(std::string(error.what()).find("file is not a database"), std::string::npos) << error.what();
    }
    // Comparing the whole content shows that the failed opening wrote no header or settings into
    // the foreign file.
    EXPECT_EQ(readFile(path), before);
}
