/*
 * Checks a history store against real SQLite files in temporary folders: connection settings,
 * schema, opening, file modes, field updates, upload bookkeeping, and the choice and expiry of
 * pending cloud work. Most tests share a fixture that opens one manager on a fresh file with a
 * hand-moved clock; they change rows through the manager and compare whole records read back.
 * Where the manager's interface is not enough, a test opens a second connection to the same file,
 * or reaches the pool through an access class. The tests about opening build their own managers,
 * because the environment, umask or file must be prepared before the constructor runs.
 */
#include "TarnwellStorage/DatabaseManager.hpp"

#include "Platform/Database/DatabaseDate.hpp"
#include "Platform/Database/DatabaseError.hpp"
#include "Platform/Database/DatabasePool.hpp"
#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "TarnwellStorage/tests/RecordFixtures.hpp"
#include "TestSupport/ScopedUmask.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace tarnwell;
using namespace std::chrono_literals;
using tarnwell::testing::at;
using tarnwell::testing::baseDate;
using tarnwell::testing::makeRecord;

namespace {

// Keeps the order of the input, so a test can check the order a fetch promises; tests that do not
// mean to fix an order wrap the result in sorted().
std::vector<std::string> idsOf(const std::vector<TranscriptionRecord>& records)
{
    std::vector<std::string> ids;
    for (const auto& record : records) {
        ids.push_back(record.id);
    }
    return ids;
}

std::vector<std::string> sorted(std::vector<std::string> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Members are destroyed in reverse order, so the manager closes its file before the folder goes.
// The clock is declared before the manager because the manager goes on reading it: a later
// clock.advance() shows up in the stamps it writes.
struct DatabaseManagerTest : ::testing::Test {
    platform::TemporaryDirectory folder{"manager-tests"};
    std::string path = (folder / "history.sqlite").string();
    platform::ManualClock clock;
    // Optional so that SetUp can build it late and a test can close and reopen the same file with
    // reset() and emplace().
    std::optional<DatabaseManager> manager;

    void SetUp() override { manager.emplace(path, clock); }

    // Searches the result of fetchAll, so a row that cannot be read looks the same here as a row
    // that does not exist.
    std::optional<TranscriptionRecord> stored(const std::string& id)
    {
        for (auto& record : manager->fetchAll()) {
            if (record.id == id) {
                return record;
            }
        }
        return std::nullopt;
    }

    // A record stored as uploaded long ago, so that every stamp and code change shows.
    TranscriptionRecord storeUploaded(const std::string& id)
    {
        // The date also becomes updatedAt. It lies an hour before the base date, so an update that
        // stamps the clock's time gives a visibly different value.
        auto record = makeRecord(id, baseDate - 1h);
        record.syncStatus = SyncStatus::uploaded;
        record.groqText = "old cloud";
        record.formattedText = "old formatted";
        record.groqFailReason = "old reason";
        manager->save(record);
        // The returned copy equals the stored row. A test applies the changes it expects to the
        // copy and compares whole records, which also catches a column changed by mistake.
        return record;
    }
};

} // namespace

namespace tarnwell {

// Lets a test ask the manager's own writer connection. It sits outside the anonymous namespace
// because access to a private member can be granted only to a class the manager's header can name.
// The reference is good only while the manager lives.
class DatabaseManagerTestAccess {
public:
    static platform::DatabasePool& pool(DatabaseManager& manager) { return *manager.dbPool_; }
};

} // namespace tarnwell

// These three settings belong to a connection and not to the file, so a connection opened by the
// test would report its own values. Hence the writer is asked through the manager's pool and the
// reader through reader().
TEST_F(DatabaseManagerTest, ItsWriterAndReadersCommitDurablyCheckpointOftenAndMapNoMemory)
{
    struct Pragma {
        const char* name;
        std::int64_t expected;
        const char* reason;
    };
    // The checkpoint setting counts pages of the write-ahead log; SQLite's default is 1000, so 100
    // copies the log back into the database ten times as often.
    const std::vector<Pragma> pragmas{
        {"synchronous", 2, "FULL: a commit is on disk before it returns"},
        {"wal_autocheckpoint", 100, "a small log is all a crash can cost"},
        {"mmap_size", 0, "a failing or truncated file must give an error, not SIGBUS"},
    };
    const auto valueOf = [](platform::Database& db, const Pragma& pragma) {
        return db.fetchValue<std::int64_t>(std::string("PRAGMA ") + pragma.name).value_or(-1);
    };
    for (const auto& pragma : pragmas) {
        EXPECT_EQ(DatabaseManagerTestAccess::pool(*manager).write(
                      [&](platform::Database& db) { return valueOf(db, pragma); }),
                  pragma.expected)
            << "writer, " << pragma.name << ": " << pragma.reason;
        EXPECT_EQ(manager->reader().read([&](platform::Database& db) { return valueOf(db, pragma); }), pragma.expected)
            << "reader, " << pragma.name << ": " << pragma.reason;
    }
}

// The list reads decode row by row: one bad row is logged and skipped, and the rest still come
// back.
TEST_F(DatabaseManagerTest, ARowThatCannotBeReadIsNamedAndLeftOutOfTheListsButStaysOnDisk)
{
    for (const char* id : {"a", "b", "c"}) {
        manager->save(makeRecord(id));
    }
    // A separate connection puts in a date text that the manager itself would not write.
    platform::Database other(path, platform::Database::OpenMode::readWrite, 1000ms);
    other.execute("UPDATE transcriptionRecord SET createdAt = '31/01/2025 08:05', groqStatus = 1 WHERE id = 'b'");
    // "c" gets the same status as "b", so both match the selection of fetchGroqLLMPending below
    // and the unreadable date alone explains why "b" is missing there.
    other.execute("UPDATE transcriptionRecord SET groqStatus = 1 WHERE id = 'c'");

    platform::LogCapture log;
    EXPECT_EQ(sorted(idsOf(manager->fetchAll())), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(sorted(idsOf(manager->fetchUnsynced())), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(idsOf(manager->fetchGroqLLMPending()), std::vector<std::string>{"c"});
    EXPECT_TRUE(log.contains("History record b cannot be read"));
    // The count includes "b", so it is one higher than the length of fetchAll(): counting does not
    // decode the rows.
    EXPECT_EQ(manager->count(), 3);
    EXPECT_EQ(other.fetchValue<std::string>("SELECT createdAt FROM transcriptionRecord WHERE id = 'b'"),
              "31/01/2025 08:05");
}

TEST_F(DatabaseManagerTest, SchemaHasTheColumnsTypesAndOrderOfTheSixMigrations)
{
    struct Column {
        std::string name, type;
        bool notNull;
        // The SQL text of the default, not its value: a text default keeps its quotes ('accepted')
        // and a number is the string "0". Empty means the column has no default.
        std::optional<std::string> defaultValue;
        bool operator==(const Column&) const = default;
    };
    // Compared as a sequence, so the position of a column counts as well. A new migration that
    // adds a column needs a new entry at the end, where ALTER TABLE puts it.
    const std::vector<Column> expected = {
        {"id", "TEXT", true, {}},
        {"rawText", "TEXT", true, {}},
        {"normalizedText", "TEXT", false, {}},
        {"correctedText", "TEXT", false, {}},
        {"confidence", "DOUBLE", true, {}},
        {"confidenceLevel", "TEXT", true, {}},
        {"label", "TEXT", true, "'accepted'"},
        {"detectedLanguage", "TEXT", true, {}},
        {"audioDurationMs", "INTEGER", true, {}},
        {"inferenceTimeMs", "INTEGER", true, {}},
        {"syncStatus", "INTEGER", true, "0"},
        {"createdAt", "DATETIME", true, {}},
        {"updatedAt", "DATETIME", true, {}},
        {"groqText", "TEXT", false, {}},
        {"groqNormalizedText", "TEXT", false, {}},
        {"groqStatus", "INTEGER", true, "0"},
        {"groqFailReason", "TEXT", false, {}},
        {"formattedText", "TEXT", false, {}},
        {"observedEditedText", "TEXT", false, {}},
        {"observedEditDistanceRatio", "DOUBLE", false, {}},
        {"observationEndReason", "TEXT", false, {}},
        {"observationEndedAt", "DATETIME", false, {}},
    };
    const auto [columns, primaryKey, indexes, migrations] = manager->reader().read([](platform::Database& db) {
        std::vector<Column> columns;
        std::vector<std::string> primaryKey;
        for (const auto& row : db.fetchAll("PRAGMA table_info(transcriptionRecord)")) {
            columns.push_back({row.get<std::string>("name"), row.get<std::string>("type"), row.get<bool>("notnull"),
                               row.get<std::optional<std::string>>("dflt_value")});
            // SQLite gives 0 for a column outside the primary key and otherwise its place in the
            // key, counted from 1.
            if (row.get<int>("pk") != 0) {
                primaryKey.push_back(row.get<std::string>("name"));
            }
        }
        // sqlite_master also lists the indexes SQLite makes by itself, such as the one behind a
        // TEXT primary key, so one index created by a migration would raise this to 2.
        const auto indexes = db.fetchValue<std::int64_t>(
            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'transcriptionRecord'");
        const auto migrations = db.fetchAll("SELECT identifier FROM appliedMigrations");
        return std::make_tuple(columns, primaryKey, indexes, migrations.size());
    });
    EXPECT_EQ(columns, expected);
    EXPECT_EQ(primaryKey, std::vector<std::string>{"id"});
    EXPECT_EQ(indexes, 1); // the primary key's own
    EXPECT_EQ(migrations, 6u);
}

// SQLite raises schema_version whenever the schema changes, so an equal number before and after
// shows that the second start ran no statement that alters it.
TEST_F(DatabaseManagerTest, ReopeningAMigratedDatabaseChangesNothing)
{
    manager->save(makeRecord("a"));
    // Goes through the optional at each call, so after the reopening it asks the new manager.
    const auto schemaVersion = [&] {
        return manager->reader().read(
            [](platform::Database& db) { return db.fetchValue<std::int64_t>("PRAGMA schema_version"); });
    };
    const auto before = schemaVersion();
    manager.reset();
    manager.emplace(path, clock);
    EXPECT_EQ(schemaVersion(), before);
    EXPECT_EQ(manager->count(), 1);
}

// Without a path the manager builds one below TARNWELL_DATA_ROOT. The override and the console
// capture must come before the constructor, which both resolves the path and prints the line. The
// test does not create the "Tarnwell" folder, so finding the file there shows that the manager
// did.
TEST(DatabaseManagerOpening, PrintsThePathAndCreatesTheDefaultFolder)
{
    platform::TemporaryDirectory root("manager-default");
    platform::Env::Override environment{{"TARNWELL_DATA_ROOT", root.path().string()}};
    platform::ManualClock clock;
    platform::ConsoleCapture console;
    DatabaseManager manager(std::nullopt, clock);
    const auto expectedPath = (root / "Tarnwell" / "tarnwell.sqlite").string();
    EXPECT_EQ(manager.path(), expectedPath);
    EXPECT_TRUE(std::filesystem::exists(expectedPath));
    EXPECT_EQ(console.lines(),
              std::vector<std::string>{"[DatabaseManager] Database at: " + expectedPath + " (synchronous=FULL)"});
}

// Keeps the nine read, write and execute bits and drops setuid, setgid and sticky. A folder with
// mode 02700, its setgid bit inherited from the parent, therefore still compares equal to 0700.
std::filesystem::perms modeOf(const std::filesystem::path& path)
{
    return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
}

TEST(DatabaseManagerOpening, TheHistoryItsCompanionsAndBackupsAreOwnerOnly)
{
    namespace fs = std::filesystem;
    constexpr auto folderMode = fs::perms::owner_all;
    constexpr auto fileMode = fs::perms::owner_read | fs::perms::owner_write;
    // With this umask a file asked for as 0666 comes out as 0644 and a folder as 0755, readable by
    // others. An owner-only result must then come from the manager and not from the umask of
    // whoever runs the tests.
    const testsupport::ScopedUmask usual(022);
    const struct {
        bool olderLayout;
        const char* reason;
    } cases[] = {
        {false, "a first start creates everything owner-only"},
        {true, "a folder and files an older start left readable by others are tightened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        platform::TemporaryDirectory root("manager-modes");
        platform::Env::Override environment{{"TARNWELL_DATA_ROOT", root.path().string()}};
        const auto folder = root.path() / "Tarnwell";
        const auto file = folder / "tarnwell.sqlite";
        platform::ManualClock clock;
        if (c.olderLayout) {
            fs::create_directories(folder / "backups" / "2020-01-01T00-00-00Z");
            std::ofstream(folder / "backups" / "2020-01-01T00-00-00Z" / "tarnwell.sqlite") << "old copy";
            // A real database, since the manager has to open and migrate it. The temporary pool
            // closes at the end of the statement, before the modes are loosened.
            platform::DatabasePool(file.string()).write([](platform::Database& db) { db.execute("CREATE TABLE t (x)"); });
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                fs::permissions(entry.path(), fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
            }
            // The recursive iterator yields what is inside the folder but not the folder itself,
            // so that needs its own call.
            fs::permissions(folder, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
        }
        {
            // The companions are checked while this manager is open and after a write: SQLite
            // creates them for use and normally deletes them when the last connection closes.
            DatabaseManager first(std::nullopt, clock);
            first.save(makeRecord("a"));
            EXPECT_EQ(modeOf(file.string() + "-wal"), fileMode);
            EXPECT_EQ(modeOf(file.string() + "-shm"), fileMode);
        }
        clock.advance(1h);
        const DatabaseManager second(std::nullopt, clock); // takes a backup of the first
        EXPECT_EQ(modeOf(folder), folderMode);
        EXPECT_EQ(modeOf(file), fileMode);
        std::size_t backups = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder / "backups")) {
            EXPECT_EQ(modeOf(entry.path()), entry.is_directory() ? folderMode : fileMode) << entry.path();
            backups += entry.is_directory() ? 1 : 0;
        }
        // Without at least one folder the loop above would have compared nothing and passed.
        EXPECT_GE(backups, 1u);
    }
}

TEST(DatabaseManagerOpening, FailuresLeaveNoManagerAndPrintNothing)
{
    platform::TemporaryDirectory folder("manager-failures");
    platform::ManualClock clock;
    {
        platform::ConsoleCapture console;
        // The folder of a path given by the caller is not created, unlike the default folder, so
        // SQLite cannot open the file.
        EXPECT_THROW(DatabaseManager((folder / "absent" / "h.sqlite").string(), clock), platform::DatabaseError);
        EXPECT_TRUE(console.lines().empty());
    }
    {
        // A table of that name made elsewhere: the first migration cannot create it.
        const auto path = (folder / "foreign.sqlite").string();
        platform::DatabasePool(path).write(
            [](platform::Database& db) { db.execute("CREATE TABLE transcriptionRecord (x)"); });
        platform::ConsoleCapture console;
        try {
            DatabaseManager manager(path, clock);
            FAIL() << "opened a database whose migration fails";
        } catch (const platform::DatabaseError& error) {
            // SQLite's own message has to reach the caller, so that the cause of a failed
            // migration can be seen.
            EXPECT_NE(std::string(error.what()).find("table transcriptionRecord already exists"), std::string::npos);
        }
        // The line about the path appears only for a manager that opened, so it must come after
        // the migrations in the constructor.
        EXPECT_FALSE(console.contains("Database at"));
    }
}

TEST_F(DatabaseManagerTest, SaveInsertsThenOverwritesEveryColumn)
{
    auto record = makeRecord("a");
    manager->save(record);
    EXPECT_EQ(stored("a"), record);

    // Goes to the database alone; the local record still has its old observed fields. The second
    // save must therefore write those old values over "observed", which shows that save replaces
    // the whole row and does not merge.
    manager->updateObservedEdit("a", "observed", 0.5, "timeout", baseDate);
    record.rawText = "changed";
    record.syncStatus = SyncStatus::uploaded;
    // A stale copy wins over the observed edit written in between.
    manager->save(record);
    EXPECT_EQ(stored("a"), record);
}

// Each case lists just the columns its own update changes. The loop adds what they have in common:
// the record goes back to needsUpload and updatedAt takes the clock's time. Whole records are
// compared, so a new side effect on another column fails here.
TEST_F(DatabaseManagerTest, FieldUpdatesStampAndMarkForUpload)
{
    // The clock stands still after this, so one value of now serves for all cases.
    clock.advance(5s);
    const auto now = clock.wallNow();
    struct Case {
        const char* name;
        std::function<void(DatabaseManager&)> update;
        std::function<void(TranscriptionRecord&)> expectedChange;
    };
    const Case cases[] = {
        {"updateCorrection", [](DatabaseManager& m) { m.updateCorrection("r", "same"); },
         [](TranscriptionRecord& r) {
             r.correctedText = "same";
             r.label = "corrected";
         }},
        {"markAccepted", [](DatabaseManager& m) { m.markAccepted("r"); },
         [](TranscriptionRecord& r) { r.label = "accepted"; }},
        {"updateGroqText", [](DatabaseManager& m) { m.updateGroqText("r", "cloud"); },
         [](TranscriptionRecord& r) {
             r.groqText = "cloud";
             // The codes steer the fetches further down: 0 and 3 are picked by fetchGroqPending, 1
             // by fetchGroqLLMPending, and 2 and 4 by neither. The earlier "old reason" stays in
             // place, as a new text does not clear it.
             r.groqStatus = 1;
         }},
        {"updateGroqNormalized", [](DatabaseManager& m) { m.updateGroqNormalized("r", "clean", "fmt"); },
         [](TranscriptionRecord& r) {
             r.groqNormalizedText = "clean";
             r.formattedText = "fmt";
             r.groqStatus = 2;
         }},
        {"updateGroqNormalized without formatted text",
         [](DatabaseManager& m) { m.updateGroqNormalized("r", "clean", std::nullopt); },
         [](TranscriptionRecord& r) {
             // formattedText is not listed, so "old formatted" has to survive: here a missing
             // value means "keep".
             r.groqNormalizedText = "clean";
             r.groqStatus = 2;
         }},
        {"markGroqFailed", [](DatabaseManager& m) { m.markGroqFailed("r", "timeout"); },
         [](TranscriptionRecord& r) {
             r.groqStatus = 3;
             r.groqFailReason = "timeout";
         }},
        {"markGroqFailed without reason", [](DatabaseManager& m) { m.markGroqFailed("r", std::nullopt); },
         [](TranscriptionRecord& r) {
             r.groqStatus = 3;
             // Here a missing value means "clear", the opposite of the missing formatted text
             // above: the old reason would not belong to the new failure.
             r.groqFailReason.reset();
         }},
        {"abandonGroq", [](DatabaseManager& m) { m.abandonGroq("r", "wav file missing"); },
         [](TranscriptionRecord& r) {
             r.groqStatus = 4;
             r.groqFailReason = "wav file missing";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto expected = storeUploaded("r");
        c.update(*manager);
        c.expectedChange(expected);
        expected.syncStatus = SyncStatus::needsUpload;
        expected.updatedAt = now;
        EXPECT_EQ(stored("r"), expected);

        // An unknown id is no error and changes nothing.
        EXPECT_NO_THROW(c.update(*manager));
        manager->deleteRecord("r");
        EXPECT_NO_THROW(c.update(*manager));
        // An update must not bring a deleted record back as a new row.
        EXPECT_EQ(manager->count(), 0);
    }
}

// The record starts as uploaded with an old stamp, and neither is changed in the expected copy, so
// an observed edit does not send the record to the server again.
TEST_F(DatabaseManagerTest, ObservedEditTouchesNeitherUploadStateNorStamp)
{
    auto expected = storeUploaded("r");
    // Text and ratio may be absent while the reason and time are still stored. The half second in
    // the date must survive the round trip.
    manager->updateObservedEdit("r", std::nullopt, std::nullopt, "appSwitched", at(1500ms));
    expected.observationEndReason = "appSwitched";
    expected.observationEndedAt = at(1500ms);
    EXPECT_EQ(stored("r"), expected);

    manager->updateObservedEdit("r", "typed", 0.125, "timeout", at(2s));
    expected.observedEditedText = "typed";
    // One eighth is exact in binary, so the comparison needs no tolerance.
    expected.observedEditDistanceRatio = 0.125;
    expected.observationEndReason = "timeout";
    expected.observationEndedAt = at(2s);
    EXPECT_EQ(stored("r"), expected);

    EXPECT_NO_THROW(manager->updateObservedEdit("missing", "x", 1.0, "timeout", at(2s)));
}

// An upload takes time, and a record may change meanwhile. The uploader hands back the updatedAt
// it read, and the record is marked only if the stored stamp is still the same; otherwise the
// newer content stays queued.
TEST_F(DatabaseManagerTest, UploadHandshakeComparesUpdatedAtToTheMillisecond)
{
    const auto record = makeRecord("r", at(10ms));
    manager->save(record);
    manager->save(makeRecord("s", at(10ms)));

    // The uploader read "r", then a late cloud result changed it.
    clock.advance(1s);
    manager->updateGroqText("r", "late");
    EXPECT_FALSE(manager->markSyncedIfUnchanged("r", record.updatedAt));
    EXPECT_EQ(stored("r")->syncStatus, SyncStatus::needsUpload);

    // The caller's date may be finer than what is stored.
    EXPECT_TRUE(manager->markSyncedIfUnchanged("s", at(10ms) + 700us));
    EXPECT_EQ(stored("s")->syncStatus, SyncStatus::uploaded);
    EXPECT_EQ(stored("s")->updatedAt, at(10ms));
    // The stamp alone decides: a record already marked as uploaded gives true again.
    EXPECT_TRUE(manager->markSyncedIfUnchanged("s", at(10ms)));
    EXPECT_FALSE(manager->markSyncedIfUnchanged("s", at(11ms)));
    EXPECT_FALSE(manager->markSyncedIfUnchanged("gone", at(10ms)));

    // A reset without a new stamp does not stop an upload that already holds the record.
    manager->resetSyncForGroqRecords();
    // The one is "s". "r" was already waiting for upload, and the reset before this line passes
    // over "s", which has no cloud result.
    EXPECT_EQ(manager->resetAllForReupload(), 1);
    EXPECT_TRUE(manager->markSyncedIfUnchanged("s", at(10ms)));
}

TEST_F(DatabaseManagerTest, SyncMarksAndResets)
{
    for (const char* id : {"a", "b", "c", "d"}) {
        manager->save(makeRecord(id));
    }
    manager->markSynced("a");
    manager->markSynced("missing");
    manager->markSyncedBatch({"b", "c", "missing"});
    // An empty batch and unknown ids are accepted and mark nothing.
    manager->markSyncedBatch({});
    EXPECT_EQ(sorted(idsOf(manager->fetchUnsynced())), std::vector<std::string>{"d"});
    EXPECT_EQ(manager->unsyncedCount(), 1);
    // Marking leaves the stamp alone; a new one would make the record look changed since it was
    // uploaded.
    EXPECT_EQ(stored("a")->updatedAt, baseDate);

    // Gives "a" a cloud result, which also queues it again, hence the second markSynced. After
    // that the groq reset picks "a" and leaves "b" and "c" uploaded.
    manager->updateGroqNormalized("a", "clean", std::nullopt);
    manager->markSynced("a");
    manager->resetSyncForGroqRecords();
    EXPECT_EQ(sorted(idsOf(manager->fetchUnsynced())), (std::vector<std::string>{"a", "d"}));

    // Counts rows that really change: "b" and "c" were uploaded, "a" and "d" already waiting. The
    // second call finds none left.
    EXPECT_EQ(manager->resetAllForReupload(), 2);
    EXPECT_EQ(manager->resetAllForReupload(), 0);
    EXPECT_EQ(manager->unsyncedCount(), 4);
}

TEST_F(DatabaseManagerTest, InsertPulledKeepsLocalRowsAndCountsInserts)
{
    EXPECT_EQ(manager->insertPulled({}), 0);

    auto local = makeRecord("b");
    local.rawText = "local";
    manager->save(local);
    manager->updateObservedEdit("b", "observed", 0.5, "timeout", baseDate);

    std::vector<TranscriptionRecord> page;
    for (const char* id : {"a", "b", "c"}) {
        auto record = makeRecord(id);
        record.rawText = "server";
        record.syncStatus = SyncStatus::uploaded;
        // The observed fields belong to this device. Setting one on a pulled record shows that
        // insertPulled does not write it.
        record.observedEditedText = "never written";
        page.push_back(record);
    }
    // "a" and "c" are new; "b" exists and is neither replaced nor counted.
    EXPECT_EQ(manager->insertPulled(page), 2);

    EXPECT_EQ(stored("b")->rawText, "local");
    EXPECT_EQ(stored("b")->observedEditedText, "observed");
    auto expected = page[0];
    expected.observedEditedText.reset();
    EXPECT_EQ(stored("a"), expected);
}

TEST_F(DatabaseManagerTest, InsertPulledRollsBackTheWholePageOnError)
{
    // A trigger is kept in the database file, so the manager's connection obeys it too. The
    // refused row is in the middle, after "a". RAISE(ABORT) undoes only the statement that fired
    // it, so an "a" inserted by an earlier statement goes away only if the whole transaction is
    // rolled back.
    platform::DatabasePool(path).write([](platform::Database& db) {
        db.execute("CREATE TRIGGER refuse BEFORE INSERT ON transcriptionRecord WHEN NEW.id = 'bad' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    EXPECT_THROW(manager->insertPulled({makeRecord("a"), makeRecord("bad"), makeRecord("c")}), platform::DatabaseError);
    EXPECT_EQ(manager->count(), 0);
}

TEST_F(DatabaseManagerTest, PendingCloudWorkSelection)
{
    struct Seed {
        const char* id;
        std::int64_t groqStatus;
        std::chrono::milliseconds created, updated;
    };
    // The updated times run against the expected order: sorting the first group by them would put
    // "p-old" first, and sorting the second would put "llm-late" first. So only an order by
    // creation time passes, newest first for pending texts and oldest first for the LLM step.
    const Seed seeds[] = {
        {"p-old", 0, 1000ms, 5000ms},    {"p-new", 0, 3000ms, 2000ms},    {"failed", 3, 2000ms, 3000ms},
        {"llm-late", 1, 4000ms, 1000ms}, {"llm-early", 1, 500ms, 9000ms}, {"done", 2, 100ms, 100ms},
        {"abandoned", 4, 100ms, 100ms},
    };
    for (const auto& seed : seeds) {
        auto record = makeRecord(seed.id, at(seed.created));
        record.groqStatus = seed.groqStatus;
        record.updatedAt = at(seed.updated);
        manager->save(record);
    }
    using Ids = std::vector<std::string>;
    EXPECT_EQ(idsOf(manager->fetchGroqPending()), (Ids{"p-new", "failed", "p-old"}));
    // The bound is exclusive: "failed" was created at exactly 2000 ms and is left out.
    EXPECT_EQ(idsOf(manager->fetchGroqPending(at(2000ms))), (Ids{"p-new"}));
    // The bound is cut to 1999 ms, so "failed" comes in; rounding up to 2000 ms would lose it.
    EXPECT_EQ(idsOf(manager->fetchGroqPending(at(1999ms) + 999us)), (Ids{"p-new", "failed"}));
    EXPECT_EQ(idsOf(manager->fetchGroqPending(std::nullopt, 2)), (Ids{"p-new", "failed"}));
    // A limit of 0 means no rows, not "no limit".
    EXPECT_EQ(idsOf(manager->fetchGroqPending(at(0ms), 0)), Ids{});
    EXPECT_EQ(idsOf(manager->fetchGroqLLMPending()), (Ids{"llm-early", "llm-late"}));
}

TEST_F(DatabaseManagerTest, ExpiresRetryableRecordsOlderThanADay)
{
    // Puts the day's edge one millisecond after the base date: "old-0" at 24 h and 1 ms is past
    // it, while "day-old" at exactly 24 h is kept.
    clock.setWallNow(baseDate + 24h + 1ms);
    const auto seed = [&](const char* id, std::int64_t status, std::chrono::milliseconds age) {
        auto record = makeRecord(id, clock.wallNow() - age);
        record.groqStatus = status;
        record.syncStatus = SyncStatus::uploaded;
        manager->save(record);
    };
    seed("old-0", 0, 24h + 1ms);
    seed("old-1", 1, 48h);
    seed("old-3", 3, 48h);
    seed("old-2", 2, 48h);
    seed("day-old", 0, 24h);
    manager->expireOldGroqPending();

    for (const auto& record : manager->fetchAll()) {
        const bool expired = record.id == "old-0" || record.id == "old-1" || record.id == "old-3";
        SCOPED_TRACE(record.id);
        EXPECT_EQ(record.groqStatus, expired ? 4 : (record.id == "old-2" ? 2 : 0));
        EXPECT_EQ(record.syncStatus, expired ? SyncStatus::needsUpload : SyncStatus::uploaded);
        // The seeds are at least a day old, so a stamp equal to now can only come from the expiry.
        EXPECT_EQ(record.updatedAt == clock.wallNow(), expired);
        // Expiry sets the same code 4 as abandonGroq but gives no reason.
        EXPECT_EQ(record.groqFailReason, std::nullopt);
    }
}

TEST_F(DatabaseManagerTest, CountsAndAveragesAreZeroOnAnEmptyDatabase)
{
    EXPECT_EQ(manager->count(), 0);
    EXPECT_EQ(manager->unsyncedCount(), 0);
    // An average over no rows has no value of its own, and the rate would divide by zero; both are
    // reported as 0.
    EXPECT_EQ(manager->averageConfidence(), 0.0);
    EXPECT_EQ(manager->correctionRate(), 0.0);
    EXPECT_EQ(manager->deleteAll(), 0);
    EXPECT_TRUE(manager->fetchAll().empty());

    for (int index = 0; index < 4; ++index) {
        auto record = makeRecord("r" + std::to_string(index), at(std::chrono::seconds(index)));
        // Confidences 1, 0, 0, 0 average to 0.25, which is exact in binary.
        record.confidence = index == 0 ? 1.0 : 0.0;
        manager->save(record);
    }
    // An empty text still counts as a correction: one record of four gives the rate 0.25.
    manager->updateCorrection("r1", "");
    EXPECT_EQ(manager->averageConfidence(), 0.25);
    EXPECT_EQ(manager->correctionRate(), 0.25);
    EXPECT_EQ(idsOf(manager->fetchAll()), (std::vector<std::string>{"r3", "r2", "r1", "r0"}));

    manager->deleteRecord("r0");
    // Deleting a missing record is no error, and deleteAll below returns the three rows that were
    // left.
    manager->deleteRecord("r0");
    EXPECT_EQ(manager->deleteAll(), 3);
    EXPECT_EQ(manager->count(), 0);
}
