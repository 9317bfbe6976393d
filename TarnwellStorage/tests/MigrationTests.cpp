/*
 * Builds a database at each older schema stage, opens it with DatabaseManager and checks that the
 * upgrade ends at the same schema with the stored row unchanged. One array of past migrations
 * drives both the setup and the loop, so rounds differ only in how many of its entries were
 * applied first. The table layout is queried through the manager's reader, while the row comes
 * back through the manager's own fetch calls, so the mapping from columns to fields is tested as
 * well.
 */
#include "TarnwellStorage/DatabaseManager.hpp"

#include "Platform/Database/DatabaseMigrator.hpp"
#include "Platform/Database/DatabasePool.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "TarnwellStorage/tests/RecordFixtures.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace tarnwell;

namespace {

// The schema as each released migration left it; a database from an older version holds only
// the first few.
struct OldMigration {
    const char* identifier;
    const char* sql;
};

// Order matters: createOldDatabase applies a prefix of this array, and v2 to v4 alter the table
// that v1 creates. The table has 13, 16, 17 and 18 columns as the prefix grows from one entry to
// four.
const OldMigration oldMigrations[] = {
    {"v1_create_transcriptions",
     "CREATE TABLE transcriptionRecord (id TEXT PRIMARY KEY NOT NULL, rawText TEXT NOT NULL, normalizedText TEXT, "
     "correctedText TEXT, confidence DOUBLE NOT NULL, confidenceLevel TEXT NOT NULL, label TEXT NOT NULL DEFAULT "
     "'accepted', detectedLanguage TEXT NOT NULL, audioDurationMs INTEGER NOT NULL, inferenceTimeMs INTEGER NOT "
     "NULL, syncStatus INTEGER NOT NULL DEFAULT 0, createdAt DATETIME NOT NULL, updatedAt DATETIME NOT NULL)"},
    {"v2_add_groq_fields", "ALTER TABLE transcriptionRecord ADD COLUMN groqText TEXT; "
                           "ALTER TABLE transcriptionRecord ADD COLUMN groqNormalizedText TEXT; "
                           "ALTER TABLE transcriptionRecord ADD COLUMN groqStatus INTEGER NOT NULL DEFAULT 0;"},
    {"v3_add_groq_fail_reason", "ALTER TABLE transcriptionRecord ADD COLUMN groqFailReason TEXT"},
    {"v4_add_formatted_text", "ALTER TABLE transcriptionRecord ADD COLUMN formattedText TEXT"},
};

// The count must lie between 1 and the array's size: with 0 there is no table for the INSERT, and
// above 4 the loop would read past the array. The pool is local, so it is gone before the caller
// opens the same path.
void createOldDatabase(const std::string& path, std::size_t migrationCount)
{
    platform::DatabasePool pool(path);
    platform::DatabaseMigrator migrator;
    for (std::size_t index = 0; index < migrationCount; ++index) {
        migrator.registerMigration(oldMigrations[index].identifier,
                                   [sql = oldMigrations[index].sql](platform::Database& db) { db.execute(sql); });
    }
    migrator.migrate(pool);
    pool.write([](platform::Database& db) {
        // Names only v1 columns, so the same statement fits every prefix. Columns from later
        // migrations take their defaults: 0 for groqStatus, NULL for the rest.
        db.execute("INSERT INTO transcriptionRecord (id, rawText, normalizedText, confidence, confidenceLevel, "
                   "label, detectedLanguage, audioDurationMs, inferenceTimeMs, syncStatus, createdAt, updatedAt) "
                   "VALUES ('old', 'spoken', 'clean', 0.9, 'silent', 'corrected', 'de', 3000, 120, 2, "
                   "'2024-03-05 14:07:09.250', '2024-03-05 14:07:10.000')");
    });
}

} // namespace

TEST(Migration, EveryOlderSchemaUpgradesInOrderAndKeepsItsRows)
{
    for (std::size_t applied = 1; applied <= std::size(oldMigrations); ++applied) {
        SCOPED_TRACE("database with " + std::to_string(applied) + " migrations");
        platform::TemporaryDirectory folder("migration-tests");
        const auto path = (folder / "old.sqlite").string();
        createOldDatabase(path, applied);

        platform::ManualClock clock;
        DatabaseManager manager(path, clock);
        const auto [identifiers, columns] = manager.reader().read([](platform::Database& db) {
            std::vector<std::string> columns;
            for (const auto& row : db.fetchAll("PRAGMA table_info(transcriptionRecord)")) {
                columns.push_back(row.get<std::string>("name"));
            }
            return std::make_pair(platform::DatabaseMigrator::appliedIdentifiers(db), columns);
        });
        EXPECT_EQ(identifiers,
                  (std::set<std::string>{"v1_create_transcriptions", "v2_add_groq_fields", "v3_add_groq_fail_reason",
                                         "v4_add_formatted_text", "v5_add_edit_capture", "v6_add_deletion_notes"}));
        // The old migrations account for 13 + 3 + 1 + 1 = 18 columns; the remaining four come from
        // the upgrade, whatever the starting point.
        EXPECT_EQ(columns.size(), 22u);
        EXPECT_EQ(columns.back(), "observationEndedAt");

        const auto records = manager.fetchAll();
        ASSERT_EQ(records.size(), 1u);
        // The fixture supplies what the INSERT left out, namely groqStatus 0 and the empty
        // optional fields. Each value the INSERT did set is overridden below.
        auto expected = tarnwell::testing::makeRecord("old");
        expected.rawText = "spoken";
        expected.normalizedText = "clean";
        expected.confidence = 0.9;
        expected.confidenceLevel = "silent";
        expected.label = "corrected";
        expected.detectedLanguage = "de";
        expected.audioDurationMs = 3000;
        expected.inferenceTimeMs = 120;
        expected.syncStatus = 2;
        // Stored date text is read as UTC: 1709647629250 ms is 2024-03-05 14:07:09.250, so a time
        // zone shift or a lost fraction would fail the comparison.
        expected.createdAt = TranscriptionRecord::Date(std::chrono::milliseconds(1709647629250));
        expected.updatedAt = TranscriptionRecord::Date(std::chrono::milliseconds(1709647630000));
        EXPECT_EQ(records[0], expected);
        // An old row counts as pending cloud work.
        EXPECT_EQ(manager.fetchGroqPending().size(), 1u);
    }
}
