/*
 * Tests a single SQLite connection and the conversion of values between C++ and the database. The
 * first tests convert values in memory, without opening a file. The fixture tests run SQL on a
 * database in a temporary directory and check rows, bound arguments and the details carried by
 * errors. The last test covers an opening that fails.
 */
#include "Platform/Database/Database.hpp"
#include "Platform/Database/DatabaseDate.hpp"
#include "Platform/Database/DatabaseError.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Members are destroyed in reverse order, so the connection closes before its directory goes; keep
// `folder` first.
struct DatabaseTest : testing::Test {
    TemporaryDirectory folder{"database-tests"};
    Database database{(folder / "test.sqlite").string(), Database::OpenMode::readWrite, 1000ms};
};

} // namespace

TEST(DatabaseValueConversion, ReadsOnlyWhatFitsTheType)
{
    using I = DatabaseValueConvertible<std::int64_t>;
    EXPECT_EQ(I::fromDatabaseValue(DatabaseValue(std::int64_t{7})), 7);
    // A real number converts only if it is whole and within range: 3.0 gives 3, while 3.5 and
    // 1e300 give nothing. Text isn't parsed, even when it holds digits.
    EXPECT_EQ(I::fromDatabaseValue(DatabaseValue(3.0)), 3);
    EXPECT_EQ(I::fromDatabaseValue(DatabaseValue(3.5)), std::nullopt);
    EXPECT_EQ(I::fromDatabaseValue(DatabaseValue(1e300)), std::nullopt);
    EXPECT_EQ(I::fromDatabaseValue(DatabaseValue("7")), std::nullopt);
    EXPECT_EQ(I::fromDatabaseValue(DatabaseValue()), std::nullopt);

    // An integer widens to a double but does not turn into text.
    EXPECT_EQ(DatabaseValueConvertible<double>::fromDatabaseValue(DatabaseValue(std::int64_t{2})), 2.0);
    EXPECT_EQ(DatabaseValueConvertible<std::string>::fromDatabaseValue(DatabaseValue(std::int64_t{2})), std::nullopt);

    using O = DatabaseValueConvertible<std::optional<std::string>>;
    // The outer optional says whether the conversion worked and the inner one whether the value
    // was NULL. NULL therefore gives a filled outer optional with an empty inner one, while 1.5
    // below leaves the outer one empty.
    EXPECT_EQ(O::fromDatabaseValue(DatabaseValue()),
              std::optional<std::optional<std::string>>(std::optional<std::string>()));
    EXPECT_EQ(O::fromDatabaseValue(DatabaseValue("")), std::optional<std::optional<std::string>>(std::string()));
    EXPECT_EQ(O::fromDatabaseValue(DatabaseValue(1.5)), std::nullopt);

    EXPECT_TRUE(DatabaseValue(std::optional<int>()).isNull());
    EXPECT_EQ(DatabaseValue(true), DatabaseValue(std::int64_t{1}));
}

TEST(DatabaseValueConversion, DatesUseTheMillisecondStorageText)
{
    // The extra 999 microseconds show that the text is cut to milliseconds and not rounded:
    // 9.250999 seconds is stored as 09.250, where rounding would give 09.251. Reading it back
    // therefore loses the microseconds.
    const auto date = Dates::TimePoint(std::chrono::milliseconds(1709647629250) + std::chrono::microseconds(999));
    const DatabaseValue value(date);
    // Must be an ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(value.text(), nullptr);
    EXPECT_EQ(*value.text(), "2024-03-05 14:07:09.250");

    using D = DatabaseValueConvertible<Dates::TimePoint>;
    EXPECT_EQ(D::fromDatabaseValue(value), Dates::TimePoint(std::chrono::milliseconds(1709647629250)));
    // Text without a fraction is accepted as whole seconds; other text and plain integers are not
    // taken as dates.
    EXPECT_EQ(D::fromDatabaseValue(DatabaseValue("2024-03-05 14:07:09")),
              Dates::TimePoint(std::chrono::seconds(1709647629)));
    EXPECT_EQ(D::fromDatabaseValue(DatabaseValue("yesterday")), std::nullopt);
    EXPECT_EQ(D::fromDatabaseValue(DatabaseValue(std::int64_t{1709647629})), std::nullopt);
}

TEST_F(DatabaseTest, RowsAreReadByColumnNameWhateverTheirPosition)
{
    // Column b stands before a, so a lookup by declaration order or alphabet would return the
    // wrong value.
    database.execute("CREATE TABLE t (b TEXT, a INTEGER, c DOUBLE); INSERT INTO t VALUES ('x', 1, NULL);");
    const auto row = database.fetchOne("SELECT * FROM t");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->get<int>("a"), 1);
    // Column names match without regard to case, as they do in SQL.
    EXPECT_EQ(row->get<int>("A"), 1);
    EXPECT_EQ(row->get<std::string>("b"), "x");
    EXPECT_EQ(row->get<std::optional<double>>("c"), std::nullopt);

    // The NULL that an optional accepted above is an error for a plain double, and the message
    // names the column.
    try {
        row->get<double>("c");
        FAIL() << "NULL read as a double";
    } catch (const DatabaseError& error) {
        EXPECT_NE(std::string(error.what()).find("NULL value of column c"), std::string::npos) << error.what();
    }
    EXPECT_THROW(row->get<int>("missing"), DatabaseError);
    // The column exists, but its text 'x' can't be read as an int.
    EXPECT_THROW(row->get<int>("b"), DatabaseError);
}

TEST_F(DatabaseTest, ErrorsCarrySqliteMessageAndStatement)
{
    try {
        database.fetchAll("SELECT * FROM nowhere");
        FAIL() << "expected an error";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.primaryResultCode(), SQLITE_ERROR);
        EXPECT_STREQ(error.what(), "SQLite error 1: no such table: nowhere - while executing `SELECT * FROM nowhere`");
        EXPECT_EQ(error.sql(), "SELECT * FROM nowhere");
    }

    database.execute("CREATE TABLE t (id TEXT PRIMARY KEY NOT NULL)");
    database.execute("INSERT INTO t VALUES (?)", {"a"});
    try {
        database.execute("INSERT INTO t VALUES (?)", {"a"});
        FAIL() << "expected a constraint error";
    } catch (const DatabaseError& error) {
        // The full result code names the kind of constraint, and its low byte is the primary code:
        // 1555 & 255 is 19, SQLITE_CONSTRAINT. SQLite's message says UNIQUE even when the primary
        // key is violated.
        EXPECT_EQ(error.resultCode(), SQLITE_CONSTRAINT_PRIMARYKEY);
        EXPECT_NE(std::string(error.what()).find("UNIQUE constraint failed: t.id"), std::string::npos);
    }
    // The failed statement stays usable from the cache.
    database.execute("INSERT INTO t VALUES (?)", {"b"});
    // Two rows, "a" and "b": the rejected duplicate left nothing behind.
    EXPECT_EQ(database.fetchValue<std::int64_t>("SELECT COUNT(*) FROM t"), 2);
}

TEST_F(DatabaseTest, ArgumentsMustMatchTheParameters)
{
    database.execute("CREATE TABLE t (a, b)");
    // One argument for two parameters is an error; the second parameter isn't silently bound to
    // NULL.
    EXPECT_THROW(database.execute("INSERT INTO t VALUES (?, ?)", {1}), DatabaseError);
    // With an argument list, even an empty one, a second statement is refused, whereas execute
    // without a list runs several in one call. The count of 0 shows that the first insert left no
    // row either.
    EXPECT_THROW(database.execute("INSERT INTO t VALUES (1, 2); INSERT INTO t VALUES (3, 4)", {}), DatabaseError);
    EXPECT_EQ(database.fetchValue<std::int64_t>("SELECT COUNT(*) FROM t"), 0);
}

TEST_F(DatabaseTest, ValuesRoundTripThroughEveryStorageClass)
{
    database.execute("CREATE TABLE t (i INTEGER, r REAL, s TEXT, n TEXT)");
    static constexpr char raw[] = "Zażółć gęślą jaźń \xF0\x9F\x8E\x99 \0 end";
    // The text contains a zero byte, so its length is passed explicitly; building the string from
    // the pointer alone would stop there. The - 1 drops only the terminator that the compiler
    // adds.
    const std::string unicode(raw, sizeof raw - 1);
    database.execute("INSERT INTO t VALUES (?, ?, ?, ?)", {std::int64_t{INT64_MIN}, 0.1, unicode, nullptr});
    const auto row = database.fetchOne("SELECT * FROM t");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->get<std::int64_t>("i"), INT64_MIN);
    // Exact equality is right here, because SQLite stores a REAL as the same 8-byte floating-point
    // number.
    EXPECT_EQ(row->get<double>("r"), 0.1);
    EXPECT_EQ(row->get<std::string>("s"), unicode);
    EXPECT_TRUE(row->value("n").isNull());
}

TEST_F(DatabaseTest, FetchValueDistinguishesNoValueFromZero)
{
    database.execute("CREATE TABLE t (x DOUBLE)");
    // AVG over no rows still returns one row, holding NULL. The last query returns no row at all,
    // and fetchValue gives nullopt for both.
    EXPECT_EQ(database.fetchValue<double>("SELECT AVG(x) FROM t"), std::nullopt);
    database.execute("INSERT INTO t VALUES (0)");
    EXPECT_EQ(database.fetchValue<double>("SELECT AVG(x) FROM t"), 0.0);
    EXPECT_EQ(database.fetchValue<double>("SELECT x FROM t WHERE x > 1"), std::nullopt);
}

TEST(DatabaseOpening, MissingFolderFailsWithSqliteMessage)
{
    TemporaryDirectory folder("database-tests");
    try {
        // SQLite creates a missing file in this mode but not a missing folder, so the constructor
        // itself has to throw.
        Database database((folder / "absent" / "x.sqlite").string(), Database::OpenMode::readWrite, 0ms);
        FAIL() << "opened a file in a missing folder";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.primaryResultCode(), SQLITE_CANTOPEN);
        EXPECT_NE(std::string(error.what()).find("unable to open database file"), std::string::npos);
    }
}
