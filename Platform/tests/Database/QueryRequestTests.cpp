/*
 * Tests typed queries and key-based persistence with a small record stored in an SQLite table. The
 * fixture creates the table and five rows before each test. Requests are built in memory and touch
 * the database only when fetched, counted or deleted inside a pool.read or pool.write body.
 */
#include "Platform/Database/DatabaseDate.hpp"
#include "Platform/Database/DatabasePool.hpp"
#include "Platform/Database/TableRecord.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// The strings in fromRow and encode must match the table's columns, since both go by name and not
// by position.
struct Note {
    static constexpr std::string_view databaseTableName = "note";
    static constexpr std::string_view databasePrimaryKey = "id";

    std::string id;
    std::optional<std::string> body;
    std::int64_t rank = 0;

    static Note fromRow(const Row& row)
    {
        return {row.get<std::string>("id"), row.get<std::optional<std::string>>("body"), row.get<std::int64_t>("rank")};
    }
    void encode(PersistenceContainer& container) const
    {
        container.set("id", id);
        container.set("body", body);
        container.set("rank", rank);
    }
    // Comparing every field lets the tests check a whole round trip with one EXPECT_EQ.
    friend bool operator==(const Note&, const Note&) = default;
};

// Fails the build here if the record stops meeting the concept, before the templates that use it
// give longer errors.
static_assert(TableRecord<Note>);

struct QueryRequestTest : testing::Test {
    TemporaryDirectory folder{"query-tests"};
    DatabasePool pool{(folder / "q.sqlite").string()};

    void SetUp() override
    {
        // Physical order differs from the record's order on purpose.
        pool.write([](Database& database) {
            database.execute("CREATE TABLE note (rank INTEGER NOT NULL, body TEXT, id TEXT PRIMARY KEY NOT NULL)");
            for (int index = 0; index < 5; ++index) {
                // The ranks of n0 to n4 become 0, 1, 2, 0, 1, which the filter tests rely on.
                persistence::insert(database, Note{"n" + std::to_string(index), std::nullopt, index % 3});
            }
        });
    }

    template <class Body>
    auto read(Body body)
    {
        return pool.read(body);
    }
};

std::vector<std::string> ids(const std::vector<Note>& notes)
{
    std::vector<std::string> result;
    for (const auto& note : notes) {
        result.push_back(note.id);
    }
    return result;
}

} // namespace

TEST_F(QueryRequestTest, BuildsFilteredOrderedLimitedSelects)
{
    const auto request = QueryRequest<Note>::all().filter("rank = ? OR rank = ?", {0, 2}).order("id DESC");
    // The filter is wrapped in parentheses so that its OR stays together when another condition is
    // added.
    EXPECT_EQ(request.selectSql(), "SELECT * FROM note WHERE (rank = ? OR rank = ?) ORDER BY id DESC");
    EXPECT_EQ(read([&](Database& db) { return ids(request.fetchAll(db)); }),
              (std::vector<std::string>{"n3", "n2", "n0"}));
    // limit and filter return new requests; `request` is const and is used again below without the
    // limit.
    EXPECT_EQ(read([&](Database& db) { return ids(request.limit(2).fetchAll(db)); }),
              (std::vector<std::string>{"n3", "n2"}));
    // Both filters must hold, which leaves n2 and n3. If the OR weren't grouped, n0 would match by
    // its rank alone and the count would be 3.
    EXPECT_EQ(read([&](Database& db) { return request.filter("id >= ?", {"n2"}).fetchCount(db); }), 2);
    EXPECT_EQ(read([&](Database& db) { return QueryRequest<Note>::all().fetchCount(db); }), 5);
}

TEST_F(QueryRequestTest, SavesUpdatesAndDeletesByKey)
{
    Note note{"n1", "hello", 9};
    // Key n1 exists, so save replaces its row; the unknown key below makes the same call insert
    // one.
    pool.write([&](Database& db) { persistence::save(db, note); });
    EXPECT_EQ(read([](Database& db) { return persistence::fetchOne<Note>(db, "n1"); }), note);

    const Note fresh{"new", std::nullopt, 1};
    pool.write([&](Database& db) {
        // update reports a missing key by returning false and adds no row, so the save after it
        // has to insert.
        EXPECT_FALSE(persistence::update(db, fresh));
        persistence::save(db, fresh);
    });
    EXPECT_EQ(read([](Database& db) { return persistence::fetchOne<Note>(db, "new"); }), fresh);

    pool.write([](Database& db) {
        EXPECT_TRUE(persistence::deleteOne<Note>(db, "new"));
        EXPECT_FALSE(persistence::deleteOne<Note>(db, "new"));
    });
    // Five again: n1 was replaced and not added, and "new" is already deleted. The second call
    // finds an empty table and returns 0 without an error.
    EXPECT_EQ(pool.write([](Database& db) { return QueryRequest<Note>::all().deleteAll(db); }), 5);
    EXPECT_EQ(pool.write([](Database& db) { return QueryRequest<Note>::all().deleteAll(db); }), 0);
}
