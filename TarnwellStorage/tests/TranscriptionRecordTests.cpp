/*
 * Checks how transcription records choose their display text, encode to columns, and survive
 * storage and queries. The first two tests work on records in memory. The others use a fixture
 * that opens a fresh database file in a temporary folder, write through the manager or through a
 * second pool on the same file, and then compare what comes back. Raw SQL sets up states that the
 * record type itself would not write, such as a malformed date or omitted columns.
 */
#include "TarnwellStorage/TranscriptionRecord.hpp"

#include "Platform/Database/DatabaseError.hpp"
#include "Platform/Database/DatabasePool.hpp"
#include "Platform/Database/TableRecord.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"
#include "TarnwellStorage/tests/RecordFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tarnwell;
using tarnwell::testing::makeRecord;

TEST(TranscriptionRecord, DisplayTextTakesTheFirstPresentText)
{
    struct Case {
        std::optional<std::string> corrected, groqNormalized, groq, normalized;
        std::string expected;
    };
    // Each row removes one more source, so the expected text shows the order of preference. The
    // second row separates present from non-empty: an empty correction still wins over "gn" and
    // displays as nothing.
    const Case cases[] = {
        {"c", "gn", "g", "n", "c"},
        {"", "gn", "g", "n", ""},
        {std::nullopt, "gn", "g", "n", "gn"},
        {std::nullopt, std::nullopt, "g", "n", "g"},
        {std::nullopt, std::nullopt, std::nullopt, "n", "n"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "raw r"},
    };
    for (const auto& c : cases) {
        auto record = makeRecord("r");
        record.correctedText = c.corrected;
        record.groqNormalizedText = c.groqNormalized;
        record.groqText = c.groq;
        record.normalizedText = c.normalized;
        // Set in every case, so a display text that fell back to it would fail, above all in the
        // last row, where only the raw text is left.
        record.formattedText = "formatted is never shown";
        EXPECT_EQ(record.displayText(), c.expected);
    }
}

TEST(TranscriptionRecord, EncodesEveryFieldUnderItsNameInStorageOrder)
{
    platform::PersistenceContainer container;
    makeRecord("r").encode(container);
    // An assertion that stops the test, because the loop below indexes codingKeys with positions
    // taken from the columns.
    ASSERT_EQ(container.columns().size(), TranscriptionRecord::codingKeys.size());
    for (std::size_t index = 0; index < container.columns().size(); ++index) {
        EXPECT_EQ(container.columns()[index].first, TranscriptionRecord::codingKeys[index]);
    }
}

namespace {

// The folder is declared before the manager, so the manager is destroyed first and the database
// file outlives its user. The manager is optional because it is only built in SetUp.
struct RecordTableTest : ::testing::Test {
    platform::TemporaryDirectory folder{"record-tests"};
    std::optional<DatabaseManager> manager;
    void SetUp() override { manager.emplace((folder / "h.sqlite").string()); }

    template <class Body>
    auto read(Body body)
    {
        return manager->reader().read(body);
    }
};

} // namespace

TEST_F(RecordTableTest, RowsRoundTripAndDatesTruncateToMilliseconds)
{
    // 1,234,567 microseconds is 1.234567 s: truncation gives 1.234, whereas rounding would give
    // 1.235 and fail.
    auto record = makeRecord("r", tarnwell::testing::baseDate + std::chrono::microseconds(1'234'567));
    record.normalizedText = "n";
    record.observedEditDistanceRatio = 0.25;
    // One nanosecond short of a millisecond, so truncation drops all of it and the base date
    // itself is expected back.
    record.observationEndedAt = tarnwell::testing::baseDate + std::chrono::nanoseconds(999'999);
    manager->save(record);

    const auto stored = read([](platform::Database& db) { return TranscriptionRecord::orderedByDate().fetchAll(db); });
    ASSERT_EQ(stored.size(), 1u);
    auto expected = record;
    expected.createdAt = tarnwell::testing::baseDate + std::chrono::milliseconds(1234);
    expected.updatedAt = expected.createdAt;
    expected.observationEndedAt = tarnwell::testing::baseDate;
    EXPECT_EQ(stored[0], expected);

    // Reads the column as text to pin the stored format, which a round trip through the record
    // type alone would not show.
    const auto text = read(
        [](platform::Database& db) { return db.fetchValue<std::string>("SELECT createdAt FROM transcriptionRecord"); });
    EXPECT_EQ(text, "2025-01-06 00:00:01.234");
}

TEST_F(RecordTableTest, AnUnreadableRowIsLeftOutOfListsAndFailsAChangeMadeToIt)
{
    manager->save(makeRecord("a"));
    manager->save(makeRecord("b"));
    // Written behind the record type's back: a date column holding something that is no date.
    platform::DatabasePool pool(manager->path());
    pool.write(
        [](platform::Database& db) { db.execute("UPDATE transcriptionRecord SET createdAt = 'soon' WHERE id = 'b'"); });
    // The list drops only the row that cannot be decoded, while a change aimed at that row throws
    // instead of passing silently.
    ASSERT_EQ(manager->fetchAll().size(), 1u);
    EXPECT_EQ(manager->fetchAll()[0].id, "a");
    EXPECT_THROW(manager->markAccepted("b"), platform::DatabaseError);
}

TEST_F(RecordTableTest, ColumnDefaultsGiveAcceptedAndZeroCodes)
{
    platform::DatabasePool pool(manager->path());
    pool.write([](platform::Database& db) {
        // Leaves out label, syncStatus and groqStatus, so the values read back can only come from
        // the table's defaults.
        db.execute(
            "INSERT INTO transcriptionRecord (id, rawText, confidence, confidenceLevel, detectedLanguage, "
            "audioDurationMs, inferenceTimeMs, createdAt, updatedAt) "
            "VALUES ('d', 'x', 1, 'silent', 'auto', 1, 1, '2025-01-06 00:00:00.000', '2025-01-06 00:00:00.000')");
    });
    const auto records = manager->fetchAll();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].label, "accepted");
    EXPECT_EQ(records[0].syncStatus, 0);
    EXPECT_EQ(records[0].groqStatus, 0);
}

TEST_F(RecordTableTest, CannedRequestsAndAggregates)
{
    using platform::Database;
    // On an empty table the rate is 0.0 but the average is absent, so callers can tell no records
    // from a confidence of zero.
    EXPECT_EQ(read([](Database& db) { return TranscriptionRecord::correctionRate(db); }), 0.0);
    EXPECT_EQ(read([](Database& db) { return TranscriptionRecord::averageConfidence(db); }), std::nullopt);
    EXPECT_EQ(read([](Database& db) { return TranscriptionRecord::totalCount(db); }), 0);

    for (int index = 0; index < 4; ++index) {
        auto record = makeRecord("r" + std::to_string(index), tarnwell::testing::at(std::chrono::seconds(index)));
        // Confidences are 0, 0.25, 0.5 and 0.75, which sum to 1.5 and average 0.375 over four
        // records.
        record.confidence = index * 0.25;
        record.syncStatus = index % 2 == 0 ? SyncStatus::needsUpload : SyncStatus::uploaded;
        if (index == 2) {
            // An empty correction still counts as one: r2 alone makes the rate 1 / 4 = 0.25.
            record.correctedText = "";
        }
        manager->save(record);
    }
    EXPECT_EQ(read([](Database& db) { return TranscriptionRecord::correctionRate(db); }), 0.25);
    EXPECT_EQ(read([](Database& db) { return TranscriptionRecord::averageConfidence(db); }), 0.375);
    EXPECT_EQ(read([](Database& db) { return TranscriptionRecord::totalCount(db); }), 4);

    const auto ids = [](const std::vector<TranscriptionRecord>& records) {
        std::vector<std::string> result;
        for (const auto& record : records) {
            result.push_back(record.id);
        }
        // Sorted so that the two checks below depend on which records match, not on the order they
        // are returned in.
        std::sort(result.begin(), result.end());
        return result;
    };
    EXPECT_EQ(read([&](Database& db) { return ids(TranscriptionRecord::unsynced().fetchAll(db)); }),
              (std::vector<std::string>{"r0", "r2"}));
    EXPECT_EQ(read([&](Database& db) { return ids(TranscriptionRecord::corrected().fetchAll(db)); }),
              (std::vector<std::string>{"r2"}));

    const auto newest = read([](Database& db) { return TranscriptionRecord::orderedByDate().limit(2).fetchAll(db); });
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0].id, "r3");
    EXPECT_EQ(newest[1].id, "r2");
}
