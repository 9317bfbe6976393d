#include "TarnwellStorage/DatabaseManager.hpp"

#include "Platform/Database/Database.hpp"
#include "Platform/Database/DatabaseConfiguration.hpp"
#include "Platform/Database/DatabaseError.hpp"
#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "TarnwellStorage/HistoryBackup.hpp"
#include "TarnwellStorage/tests/RecordFixtures.hpp"
#include "TestSupport/Gate.hpp"
#include "TestSupport/TestFiles.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

using namespace tarnwell;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using testsupport::readFile;

std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct BackupTest : ::testing::Test {
    platform::TemporaryDirectory folder{"backup-tests"};
    std::string path = (folder / "kestrane.sqlite").string();
    fs::path backups = folder / "backups";
    // 2025-01-31T08:05:09Z
    platform::ManualClock clock{platform::Clock::WallTimePoint{std::chrono::sys_days{std::chrono::year{2025} / 1 / 31} +
                                                               8h + 5min + 9s + 700ms}};

    void start() { DatabaseManager manager(path, clock); }
};

} // namespace

TEST_F(BackupTest, FirstStartMakesNoBackup)
{
    platform::ConsoleCapture console;
    start();
    EXPECT_FALSE(fs::exists(backups));
    EXPECT_FALSE(console.contains("Backup"));
}

TEST_F(BackupTest, CopiesTheFileUnderTheDefaultNameAndPrintsItsSize)
{
    {
        DatabaseManager manager(path, clock);
        manager.save(tarnwell::testing::makeRecord("a"));
    }
    const auto original = readFile(path);
    platform::ConsoleCapture console;
    start();

    EXPECT_EQ(entries(backups), std::vector<std::string>{"2025-01-31T08-05-09Z"});
    const fs::path copy = backups / "2025-01-31T08-05-09Z";
    // A cleanly closed database has no companions.
    EXPECT_EQ(entries(copy), std::vector<std::string>{"tarnwell.sqlite"});
    EXPECT_EQ(readFile(copy / "tarnwell.sqlite"), original);
    ASSERT_FALSE(console.lines().empty());
    EXPECT_EQ(console.lines().front(),
              "[DatabaseManager] Backup created: 2025-01-31T08-05-09Z (" + std::to_string(original.size()) + " bytes)");
}

TEST_F(BackupTest, CopiesTheWriteAheadLogOfAnotherOpenConnection)
{
    start();
    // Another connection keeps the WAL and its index alive, with a commit only in the log.
    platform::Database other(path, platform::Database::OpenMode::readWrite, 1000ms);
    other.execute("PRAGMA wal_autocheckpoint = 0");
    other.execute("DELETE FROM transcriptionRecord");
    ASSERT_TRUE(fs::exists(path + "-wal"));
    const auto walBytes = readFile(path + "-wal");

    clock.advance(1s);
    start();
    const fs::path copy = backups / "2025-01-31T08-05-10Z";
    EXPECT_EQ(entries(copy),
              (std::vector<std::string>{"tarnwell.sqlite", "tarnwell.sqlite-shm", "tarnwell.sqlite-wal"}));
    EXPECT_EQ(readFile(copy / "tarnwell.sqlite-wal"), walBytes);
}

TEST_F(BackupTest, KeepsTheThreeNewestFoldersAndNeverTouchesFiles)
{
    start();
    fs::remove_all(backups);
    for (const char* name :
         {"2024-01-01T00-00-00Z", "2024-06-01T00-00-00Z", "2025-01-01T00-00-00Z", "2025-01-31T08-05-08Z", ".hidden"}) {
        fs::create_directories(backups / name / "inner");
    }
    std::ofstream(backups / "notes.txt") << "kept";
    std::ofstream(backups / "zzz-file") << "kept";

    start();
    EXPECT_EQ(entries(backups), (std::vector<std::string>{"2025-01-01T00-00-00Z", "2025-01-31T08-05-08Z",
                                                          "2025-01-31T08-05-09Z", "notes.txt", "zzz-file"}));
}

TEST_F(BackupTest, AFolderSortingAboveTheStampsIsKeptAndAStampFromABackwardClockIsDropped)
{
    start();
    fs::remove_all(backups);
    for (const char* name : {"archive", "2026-01-01T00-00-00Z", "2026-02-01T00-00-00Z"}) {
        fs::create_directories(backups / name);
    }
    start();
    EXPECT_EQ(entries(backups), (std::vector<std::string>{"2026-01-01T00-00-00Z", "2026-02-01T00-00-00Z", "archive"}));
}

TEST_F(BackupTest, TwoStartsInOneSecondKeepTheFirstCopies)
{
    start();
    start();
    const auto firstCopy = readFile(backups / "2025-01-31T08-05-09Z" / "tarnwell.sqlite");
    {
        DatabaseManager manager(path, clock);
        manager.save(tarnwell::testing::makeRecord("a"));
    }
    ASSERT_NE(readFile(path), firstCopy);
    // A log in the database's folder: the second start of that second must not add it to the copy.
    platform::Database other(path, platform::Database::OpenMode::readWrite, 1000ms);
    other.execute("PRAGMA wal_autocheckpoint = 0");
    other.execute("DELETE FROM transcriptionRecord");
    ASSERT_TRUE(fs::exists(path + "-wal"));
    platform::ConsoleCapture console;
    platform::LogCapture log;
    start();
    EXPECT_EQ(readFile(backups / "2025-01-31T08-05-09Z" / "tarnwell.sqlite"), firstCopy);
    EXPECT_EQ(entries(backups / "2025-01-31T08-05-09Z"), std::vector<std::string>{"tarnwell.sqlite"});
    EXPECT_FALSE(console.contains("Backup created")) << "no copy was made";
    EXPECT_TRUE(log.contains("History backup 2025-01-31T08-05-09Z skipped"));
}

TEST_F(BackupTest, AFailedBackupNeverStopsTheOpening)
{
    start();
    std::ofstream(backups.string()) << "a file where the folder should be";
    platform::ConsoleCapture console;
    EXPECT_NO_THROW(start());
    EXPECT_TRUE(fs::is_regular_file(backups));
    EXPECT_FALSE(console.contains("Backup created")) << "no copy was made";
    EXPECT_TRUE(console.contains("Database at: " + path));
}

TEST_F(BackupTest, ADamagedDatabaseOpenedAgainAndAgainNeverPushesTheGoodBackupsOut)
{
    {
        DatabaseManager manager(path, clock);
        manager.save(tarnwell::testing::makeRecord("precious"));
    }
    for (int start = 0; start < 2; ++start) {
        clock.advance(1s);
        this->start();
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
    for (int start = 0; start < 4; ++start) {
        clock.advance(1s);
        EXPECT_THROW(this->start(), platform::DatabaseError);
    }

    EXPECT_EQ(entries(backups), (std::vector<std::string>{"2025-01-31T08-05-10Z", "2025-01-31T08-05-11Z",
                                                          "2025-01-31T08-05-15Z.damaged"}));
    platform::Database copy((backups / "2025-01-31T08-05-11Z" / "tarnwell.sqlite").string(),
                            platform::Database::OpenMode::readOnly, 1000ms);
    EXPECT_EQ(copy.fetchValue<std::string>("SELECT id FROM transcriptionRecord"), "precious");
}

TEST_F(BackupTest, ACopyOfAFileThatOpensButFailsTheMigrationIsNotCountedAmongTheGoodOnes)
{
    start();
    for (int start = 0; start < 3; ++start) {
        clock.advance(1s);
        this->start();
    }
    // A schema the migrations cannot follow: the file is a sound database but does not open.
    platform::Database(path, platform::Database::OpenMode::readWrite, 1000ms).execute("DELETE FROM appliedMigrations");
    clock.advance(1s);
    EXPECT_THROW(start(), platform::DatabaseError);
    EXPECT_EQ(entries(backups), (std::vector<std::string>{"2025-01-31T08-05-10Z", "2025-01-31T08-05-11Z",
                                                          "2025-01-31T08-05-12Z", "2025-01-31T08-05-13Z.damaged"}));
}

TEST_F(BackupTest, ABackupCutShortIsNeverKeptAsComplete)
{
    start();
    // Left by a start that was killed half-way through its copy.
    fs::create_directories(backups / ".2025-01-31T08-05-08Z.incomplete");
    std::ofstream(backups / ".2025-01-31T08-05-08Z.incomplete" / "tarnwell.sqlite") << "half a cop";
    // A companion that cannot be copied stops this start's copy half-way.
    fs::create_directories(path + "-shm");
    clock.advance(1s);
    platform::ConsoleCapture console;
    platform::LogCapture log;
    {
        HistoryBackup backup(path, clock.wallNow());
        backup.prune();
    }
    EXPECT_TRUE(entries(backups).empty()) << "cut copies neither stay nor appear";
    EXPECT_FALSE(console.contains("Backup created"));
    EXPECT_TRUE(log.contains("History backup 2025-01-31T08-05-10Z could not be written"));
}

TEST_F(BackupTest, ABackupThatWouldLeaveTooLittleFreeSpaceIsSkipped)
{
    start();
    const auto bytes = fs::file_size(path);
    const auto freeSpace = [](std::uintmax_t available) {
        return [available](const fs::path&) { return std::optional<std::uintmax_t>(available); };
    };
    platform::ConsoleCapture console;
    platform::LogCapture log;
    HistoryBackup(path, clock.wallNow(), freeSpace(bytes + HistoryBackup::freeSpaceReserve - 1));
    HistoryBackup(path, clock.wallNow(), [](const fs::path&) { return std::optional<std::uintmax_t>(); });
    EXPECT_FALSE(fs::exists(backups / "2025-01-31T08-05-09Z"));
    EXPECT_FALSE(console.contains("Backup created"));
    EXPECT_TRUE(log.contains("History backup 2025-01-31T08-05-09Z skipped"));

    HistoryBackup(path, clock.wallNow(), freeSpace(bytes + HistoryBackup::freeSpaceReserve));
    EXPECT_TRUE(fs::exists(backups / "2025-01-31T08-05-09Z" / "tarnwell.sqlite"));
    EXPECT_TRUE(console.contains("Backup created: 2025-01-31T08-05-09Z"));
}

// Deleting every record and purging leaves none of their text readable on disk: not in the file's
// free pages, not in earlier frames of the write-ahead log, not in the start-up backups. The
// records hold enough text to span many pages, and one was edited, so that its earlier text was
// freed before the deletion.
TEST_F(BackupTest, AfterDeletingEveryRecordAndPurgingNoDeletedTextIsLeftOnDisk)
{
    const std::string secret = "deleted-words-";
    const auto fill = [&](DatabaseManager& manager) {
        for (int i = 0; i < 60; ++i) {
            auto record = tarnwell::testing::makeRecord("r" + std::to_string(i));
            record.rawText = secret + std::to_string(i) + std::string(700, 'x');
            manager.save(record);
        }
        manager.updateCorrection("r0", secret + "corrected");
    };
    {
        DatabaseManager manager(path, clock);
        fill(manager);
    }
    clock.advance(1s);
    DatabaseManager manager(path, clock); // the start's backup holds every record
    ASSERT_TRUE(fs::exists(backups));
    fill(manager); // more text in the write-ahead log than the last checkpoint took
    const auto holdsSecret = [&] {
        std::string where;
        for (const auto suffix : HistoryBackup::fileSuffixes) {
            const fs::path file = path + std::string(suffix);
            if (fs::exists(file) && readFile(file).find(secret) != std::string::npos) where += file.string() + " ";
        }
        return where;
    };

    manager.deleteAll();
    ASSERT_NE(holdsSecret(), "") << "the log keeps the text until it is emptied: the check sees it";
    manager.purgeDeletedCopies();

    EXPECT_EQ(holdsSecret(), "") << "deleted text is readable in these files";
    EXPECT_FALSE(fs::exists(backups)) << "the backups kept every deleted record";
    manager.save(tarnwell::testing::makeRecord("after"));
    EXPECT_EQ(manager.count(), 1) << "the history works on";
}

// Deleting one record, as a user deletes a dictation that held a password, and purging it leaves
// its text in no file: not in the history's free pages, not in the write-ahead log, not in any
// start-up backup, one taken with the log of a run still open included. A backup that cannot be
// opened goes whole; the others keep every other record.
TEST_F(BackupTest, AfterDeletingOneRecordAndPurgingItsTextIsInNoFileAndTheBackupsKeepTheOthers)
{
    const std::string secret = "hunter2-password-";
    const auto fill = [&](DatabaseManager& manager) {
        for (int i = 0; i < 20; ++i) {
            auto record = tarnwell::testing::makeRecord("kept" + std::to_string(i));
            record.rawText = "kept words " + std::string(700, 'k');
            manager.save(record);
        }
        auto deleted = tarnwell::testing::makeRecord("deleted");
        deleted.rawText = secret + std::string(3000, 's'); // beyond one page
        manager.save(deleted);
        manager.updateCorrection("deleted", secret + "corrected"); // an earlier text freed
    };
    {
        DatabaseManager manager(path, clock);
        fill(manager);
    }
    clock.advance(1s);
    DatabaseManager running(path, clock); // a backup of the file alone
    fill(running);
    clock.advance(1s);
    DatabaseManager manager(path, clock); // a backup of the file and the running one's log
    const fs::path damaged = backups / "2025-01-30T00-00-00Z.damaged";
    testsupport::writeFile(damaged / "tarnwell.sqlite", "not a database " + secret);
    ASSERT_EQ(entries(backups).size(), 3u);
    ASSERT_NE(testsupport::filesHolding(folder.path(), secret).size(), 0u) << "the check sees the text";

    manager.deleteRecord("deleted");
    manager.purgeDeletedRecord("deleted");

    EXPECT_EQ(testsupport::filesHolding(folder.path(), secret), std::vector<std::string>{})
        << "deleted text is readable in these files";
    EXPECT_FALSE(fs::exists(damaged)) << "a backup the record could not be deleted from is kept";
    const auto kept = entries(backups);
    EXPECT_EQ(kept.size(), 2u);
    for (const auto& name : kept) {
        platform::Database copy((backups / name / "tarnwell.sqlite").string(), platform::Database::OpenMode::readOnly,
                                0ms);
        EXPECT_EQ(copy.fetchValue<std::int64_t>("SELECT COUNT(*) FROM transcriptionRecord"), 20) << name;
    }
    EXPECT_EQ(manager.count(), 20) << "the history keeps the others";
}

// A purge that fails, here with a reader holding the log as a second look at the file would, is
// reported and stays noted: the run that made it ends with the text still in the log, and the next
// opening removes it before its own backup can copy it, then has nothing left noted.
TEST_F(BackupTest, APurgeThatFailedIsFinishedByTheNextOpeningBeforeItsBackup)
{
    const std::string secret = "hunter2-password-";
    {
        DatabaseManager manager(path, clock);
        manager.save(tarnwell::testing::makeRecord("kept"));
        auto deleted = tarnwell::testing::makeRecord("deleted");
        deleted.rawText = secret + std::string(3000, 's');
        manager.save(deleted);
    }
    clock.advance(1s);
    std::optional<platform::Database> reader;
    {
        DatabaseManager manager(path, clock); // a backup holding the record
        // Reading from before the deletion: the pages it reads keep their place in the file.
        reader.emplace(path, platform::Database::OpenMode::readOnly, 0ms);
        reader->execute("BEGIN");
        reader->fetchAll("SELECT id FROM transcriptionRecord");
        manager.deleteRecord("deleted");
        EXPECT_THROW(manager.purgeDeletedRecord("deleted"), platform::DatabaseError);
    }
    reader.reset();
    ASSERT_NE(testsupport::filesHolding(folder.path(), secret), std::vector<std::string>{})
        << "the log keeps the text: the check sees it";

    clock.advance(1s);
    platform::ConsoleCapture console;
    DatabaseManager next(path, clock);

    EXPECT_EQ(testsupport::filesHolding(folder.path(), secret), std::vector<std::string>{})
        << "deleted text is readable in these files";
    EXPECT_TRUE(console.contains("[DatabaseManager] Removed the copies of 1 deleted record(s) that an earlier run left"));
    EXPECT_TRUE(fs::exists(backups / "2025-01-31T08-05-11Z")) << "the opening made its backup all the same";
    EXPECT_EQ(next.recordIds(), std::vector<std::string>{"kept"});
    clock.advance(1s);
    platform::ConsoleCapture later;
    DatabaseManager after(path, clock);
    EXPECT_FALSE(later.contains("[DatabaseManager] Removed the copies")) << "the purge stayed noted";
}

// A backup that another connection holds (a second purge, a program reading it) is only busy: it
// is waited for and, still busy after the wait, kept as it was, the purge left due for the next
// start. A backup that cannot be changed at all is removed as before.
TEST_F(BackupTest, ABackupHeldByAnotherConnectionIsKeptAndThePurgeStaysDue)
{
    const std::string secret = "hunter2-password-";
    {
        DatabaseManager manager(path, clock);
        manager.save(tarnwell::testing::makeRecord("kept"));
        auto deleted = tarnwell::testing::makeRecord("deleted");
        deleted.rawText = secret;
        manager.save(deleted);
    }
    clock.advance(1s);
    DatabaseManager manager(path, clock);
    const fs::path held = backups / "2025-01-31T08-05-10Z";
    const fs::path damaged = backups / "2025-01-30T00-00-00Z.damaged";
    testsupport::writeFile(damaged / "tarnwell.sqlite", "not a database " + secret);
    std::optional<platform::Database> holder;
    holder.emplace((held / "tarnwell.sqlite").string(), platform::Database::OpenMode::readWrite, 0ms);
    holder->execute("BEGIN IMMEDIATE");

    manager.deleteRecord("deleted");
    try {
        manager.purgeDeletedRecord("deleted");
        ADD_FAILURE() << "the purge went through a backup it could not change";
    } catch (const platform::DatabaseError& error) {
        EXPECT_EQ(error.primaryResultCode(), SQLITE_BUSY) << error.what();
    }
    EXPECT_FALSE(fs::exists(damaged)) << "a backup that cannot be changed at all is kept";
    ASSERT_TRUE(fs::exists(held / "tarnwell.sqlite")) << "a backup that was only busy is removed";
    EXPECT_FALSE(manager.recordsWithPurgesDue().empty());

    holder.reset();
    manager.purgeDeletedRecord("deleted");
    EXPECT_TRUE(manager.recordsWithPurgesDue().empty());
    platform::Database copy((held / "tarnwell.sqlite").string(), platform::Database::OpenMode::readOnly, 0ms);
    EXPECT_EQ(copy.fetchValue<std::string>("SELECT group_concat(id) FROM transcriptionRecord"), "kept");
}

// A reader holding the history's log keeps a purge from emptying it: the purge gives up at once
// with a busy error, rather than wait SQLite's busy timeout holding the writer's lock, which every
// deletion and dictation saved meanwhile would wait on. Tried again once the reader has gone, it
// succeeds. So for one record deleted in History and for "Delete everything".
TEST_F(BackupTest, APurgeMeetingAReaderOfTheLogGivesUpAtOnceAndSucceedsLater)
{
    const struct {
        const char* why;
        std::function<void(DatabaseManager&)> deleteIt;
        std::function<void(DatabaseManager&)> purge;
    } rows[] = {
        {"one record deleted in History", [](DatabaseManager& manager) { manager.deleteRecord("deleted"); },
         [](DatabaseManager& manager) { manager.purgeDeletedRecord("deleted"); }},
        {"every record deleted, the copies removed after", [](DatabaseManager& manager) { manager.deleteAll(); },
         [](DatabaseManager& manager) { manager.purgeDeletedCopies(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const platform::TemporaryDirectory own("backup-tests");
        const std::string path = (own / "kestrane.sqlite").string();
        DatabaseManager manager(path, clock);
        manager.save(tarnwell::testing::makeRecord("kept"));
        manager.save(tarnwell::testing::makeRecord("deleted"));
        std::optional<platform::Database> reader(std::in_place, path, platform::Database::OpenMode::readOnly, 0ms);
        reader->execute("BEGIN");
        reader->fetchAll("SELECT id FROM transcriptionRecord");
        row.deleteIt(manager);

        platform::Clock& wall = platform::SystemClock::shared();
        const auto began = wall.now();
        try {
            row.purge(manager);
            ADD_FAILURE() << "the log was emptied under a reader";
        } catch (const platform::DatabaseError& error) {
            EXPECT_TRUE(error.isBusy()) << error.what();
        }
        EXPECT_LT(wall.now() - began, platform::DatabaseConfiguration().busyTimeout)
            << "the purge waited for the reader";

        reader.reset();
        row.purge(manager);
        EXPECT_TRUE(manager.recordsWithPurgesDue().empty());
    }
}

// Two purges that empty the history's log at the same moment: SQLite refuses the second checkpoint
// at once while the first runs, and the purge it refused gives up at once too, with a busy error;
// tried again, it succeeds. Each round races them afresh.
TEST_F(BackupTest, TwoPurgesEmptyingTheLogAtOnceBothSucceedTriedAgain)
{
    constexpr int rounds = 100;
    DatabaseManager manager(path, clock);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<std::string> ids = {"first" + std::to_string(round), "second" + std::to_string(round)};
        for (const std::string& id : ids) {
            auto record = tarnwell::testing::makeRecord(id);
            record.rawText = "secret of " + id + std::string(3000, 's');
            manager.save(record);
            manager.deleteRecord(id);
        }
        testsupport::Gate go;
        std::vector<std::string> failures(ids.size());
        std::vector<char> refused(ids.size(), 0);
        std::vector<std::thread> purges;
        for (std::size_t side = 0; side < ids.size(); ++side) {
            purges.emplace_back([&, side] {
                go.wait();
                try {
                    manager.purgeDeletedRecord(ids[side]);
                } catch (const platform::DatabaseError& error) {
                    refused[side] = error.isBusy();
                    failures[side] = refused[side] ? "" : error.what();
                } catch (const std::exception& error) {
                    failures[side] = error.what();
                }
            });
        }
        go.open();
        for (auto& purge : purges) {
            purge.join();
        }
        ASSERT_EQ(failures, std::vector<std::string>(ids.size())) << "a purge failed for more than the other";
        for (std::size_t side = 0; side < ids.size(); ++side) {
            if (refused[side]) {
                manager.purgeDeletedRecord(ids[side]);
            }
        }
    }
    EXPECT_TRUE(manager.recordsWithPurgesDue().empty());
}
