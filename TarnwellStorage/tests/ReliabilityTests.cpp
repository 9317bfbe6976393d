/*
 * Puts the storage layer under conditions that ordinary tests miss: a writer killed mid-stream,
 * many threads, two managers on one file, damaged or shortened files and a file without write
 * permission. Cases that may end or alter the whole process run in a forked child, which reports
 * through a pipe or its exit code, and the parent judges the outcome. Children open their own
 * manager after the fork, because an SQLite connection must not be carried across one. Record
 * contents follow from a number or an id, so expected rows can be rebuilt instead of being passed
 * along.
 */
#include "TarnwellStorage/DatabaseManager.hpp"

#include "Platform/Database/DatabaseError.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "TarnwellStorage/tests/RecordFixtures.hpp"
#include "TestSupport/TestFiles.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <utility>

using namespace tarnwell;
using namespace std::chrono_literals;
using tarnwell::testing::at;
using tarnwell::testing::makeRecord;
namespace fs = std::filesystem;

namespace {

using testsupport::readFile;

// Derives the whole record from a non-negative number, so parent and child agree on it without
// exchanging data. Number 27 gives the id record-27, a creation date 27 ms after the base date and
// 200 times the letter b, since 27 % 26 is 1.
TranscriptionRecord numberedRecord(int number)
{
    auto record = makeRecord("record-" + std::to_string(number), at(std::chrono::milliseconds(number)));
    record.rawText = std::string(200, static_cast<char>('a' + number % 26));
    return record;
}

// Child side: commit records one by one and report each committed number on the pipe, until
// killed.
[[noreturn]] void writeUntilKilled(const std::string& path, int reportFd)
{
    // The clock is never advanced, so each update is stamped with its start time. The parent
    // relies on this when it rebuilds the expected records.
    platform::ManualClock clock;
    DatabaseManager manager(path, clock);
    for (int number = 0;; ++number) {
        manager.save(numberedRecord(number));
        if (number % 3 == 0) {
            manager.updateGroqText("record-" + std::to_string(number), "cloud");
        }
        // The number goes out only after the save and any update have returned, so a reported
        // number means that record is complete. A write this small to a pipe is atomic, so the
        // parent cannot receive half a number.
        if (::write(reportFd, &number, sizeof number) != sizeof number) {
            ::_exit(1);
        }
    }
}

} // namespace

TEST(DatabaseReliability, CommittedRecordsSurviveAKilledWriter)
{
    platform::TemporaryDirectory folder("kill-tests");
    const std::string path = (folder / "history.sqlite").string();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Empties the stdio buffers first, so the child does not inherit a copy of output the parent
    // has yet to print.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        writeUntilKilled(path, fds[1]);
    }
    ::close(fds[1]);

    // Kill it mid-stream once enough commits are through; the WAL checkpoints along the way.
    int lastCommitted = -1;
    // The parent has closed its own copy of the write end, so read returns 0 once the child is
    // gone. Without that close, this loop would hang if the child died early, and the later one
    // that empties the pipe would never end.
    for (int number = 0; ::read(fds[0], &number, sizeof number) == sizeof number;) {
        lastCommitted = number;
        if (number >= 300) {
            ::kill(child, SIGKILL);
            break;
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The pipe may still hold reports the child wrote before it died.
    for (int number = 0; ::read(fds[0], &number, sizeof number) == sizeof number;) {
        lastCommitted = number;
    }
    ::close(fds[0]);
    // Proves that the child died from the signal and did not leave through its own _exit(1), which
    // would make the rest of the test meaningless.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(lastCommitted, 300);

    platform::ManualClock clock;
    DatabaseManager manager(path, clock);
    const auto integrity = manager.reader().read(
        [](platform::Database& db) { return db.fetchValue<std::string>("PRAGMA integrity_check"); });
    EXPECT_EQ(integrity, "ok");

    std::map<std::string, TranscriptionRecord> stored;
    for (auto& record : manager.fetchAll()) {
        stored.emplace(record.id, record);
    }
    // Every commit reported before the kill is there, whole; at most the one after it may be too.
    EXPECT_GE(stored.size(), static_cast<std::size_t>(lastCommitted + 1));
    // Numbers start at 0, so a last report of 307 means 308 records. A 309th is possible if the
    // kill fell between the commit of record 308 and its report. The loop below leaves that one
    // out, as its cloud text may not have been written yet.
    EXPECT_LE(stored.size(), static_cast<std::size_t>(lastCommitted + 2));
    for (int number = 0; number <= lastCommitted; ++number) {
        auto expected = numberedRecord(number);
        const auto found = stored.find(expected.id);
        ASSERT_NE(found, stored.end()) << expected.id;
        if (number % 3 == 0) {
            expected.groqText = "cloud";
            expected.groqStatus = GroqStatus::transcribed;
            // The update stamped the record with the child's unmoved clock. Record 3 is therefore
            // created at 3 ms past the base date but updated at the base date itself.
            expected.updatedAt = tarnwell::testing::baseDate;
        }
        EXPECT_EQ(found->second, expected) << expected.id;
    }
}

TEST(DatabaseReliability, ReadersAndWritersOnManyThreadsNeitherFailNorSeeHalfAWrite)
{
    platform::TemporaryDirectory folder("thread-tests");
    platform::ManualClock clock;
    DatabaseManager manager((folder / "history.sqlite").string(), clock);
    // This record must exist before the readers start: it is the 1 in their size check, and
    // without it an empty result would make the unsigned size() - 1 wrap around.
    manager.save(makeRecord("shared"));

    constexpr int pages = 40;
    constexpr int pageSize = 5;
    std::atomic<bool> writing = true;
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int reader = 0; reader < 4; ++reader) {
        threads.emplace_back([&] {
            while (writing) {
                try {
                    // Pages are inserted whole, so the pulled records come in multiples of a page.
                    const auto records = manager.fetchAll();
                    // Valid totals are 1, 6, 11 and so on up to 201. The two calls may see
                    // different states, as a page can land between them, so each is checked
                    // against the pattern and not against the other.
                    if ((records.size() - 1) % pageSize != 0 || manager.count() % pageSize != 1) {
                        ++failures;
                    }
                    manager.averageConfidence();
                    manager.fetchGroqPending(std::nullopt, 10);
                } catch (const std::exception& error) {
                    // Caught inside the thread because an exception that leaves a thread function
                    // ends the whole process through std::terminate.
                    ADD_FAILURE() << error.what();
                    ++failures;
                }
            }
        });
    }
    std::thread puller([&] {
        for (int page = 0; page < pages; ++page) {
            std::vector<TranscriptionRecord> records;
            for (int index = 0; index < pageSize; ++index) {
                records.push_back(makeRecord("p" + std::to_string(page * pageSize + index)));
            }
            // The page goes in with a single call, which is what the readers' check depends on.
            // Saving its records one by one would expose totals such as 3 and count as failures.
            manager.insertPulled(records);
        }
    });
    // Two callers changing different fields of one record: neither change may be lost.
    std::thread corrector([&] {
        for (int round = 0; round < 50; ++round) {
            manager.updateCorrection("shared", "correction " + std::to_string(round));
        }
    });
    std::thread cloud([&] {
        for (int round = 0; round < 50; ++round) {
            manager.updateGroqText("shared", "cloud " + std::to_string(round));
        }
    });
    // The writers are joined before the flag is cleared, so the readers overlap with all of their
    // work. Joining the readers first would hang, since they loop until the flag drops.
    puller.join();
    corrector.join();
    cloud.join();
    writing = false;
    for (auto& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(manager.count(), 1 + pages * pageSize);
    // Only the shared record received cloud text; the pulled ones still have groqStatus 0 and do
    // not show up here.
    const auto shared = manager.fetchGroqLLMPending();
    ASSERT_EQ(shared.size(), 1u);
    // Each writer runs its rounds in order, so both fields must end at round 49. If an update
    // wrote back the whole record from an earlier read, it could restore an older value of the
    // other field.
    EXPECT_EQ(shared[0].correctedText, "correction 49");
    EXPECT_EQ(shared[0].groqText, "cloud 49");
}

// Two managers on one file stand for two processes: their writers contend for the file's lock,
// and the busy timeout makes them wait for it instead of failing with "database is locked".
TEST(DatabaseReliability, TwoManagersOnOneFileWaitForEachOther)
{
    platform::TemporaryDirectory folder("contention-tests");
    const auto path = (folder / "history.sqlite").string();
    platform::ManualClock clock;
    DatabaseManager first(path, clock);
    DatabaseManager second(path, clock);

    constexpr int perThread = 40;
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&, thread] {
            // Threads 0 and 2 share the first manager, 1 and 3 the second, so writers compete both
            // within one manager and across the two.
            DatabaseManager& manager = thread % 2 == 0 ? first : second;
            for (int number = 0; number < perThread; ++number) {
                try {
                    // The thread number is part of the id, as in t1-7, so no save replaces another
                    // and the total must be 4 * 40 = 160.
                    manager.save(makeRecord("t" + std::to_string(thread) + "-" + std::to_string(number)));
                    manager.unsyncedCount();
                } catch (const std::exception& error) {
                    ADD_FAILURE() << error.what();
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(first.count(), 4 * perThread);
    // Both managers must report the full total, which shows that each also sees the rows written
    // through the other.
    EXPECT_EQ(second.count(), 4 * perThread);
}

TEST(DatabaseReliability, DamagedFilesFailTheOpeningWithAClearErrorAndAreLeftInPlace)
{
    platform::TemporaryDirectory folder("damage-tests");
    const std::string healthyPath = (folder / "healthy.sqlite").string();
    {
        // The inner scope closes the manager before the bytes are read. Closing the last
        // connection moves the write-ahead log into the main file, so the copy holds all records.
        platform::ManualClock clock;
        DatabaseManager manager(healthyPath, clock);
        std::vector<TranscriptionRecord> records;
        for (int number = 0; number < 400; ++number) {
            records.push_back(numberedRecord(number));
        }
        manager.insertPulled(records);
    }
    const std::string healthy = readFile(healthyPath);
    // Guards the cases below: a tiny file could keep its content within the part that cutting or
    // scrambling leaves alone. The texts alone come to 400 * 200 = 80,000 bytes.
    ASSERT_GT(healthy.size(), 40'000u);

    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string badHeader = healthy;
    // The replacement is exactly 16 bytes, the length of SQLite's identifying string at the start
    // of the file, so everything after it keeps its position.
    badHeader.replace(0, 16, "not a database!!");
    std::string badPages = healthy;
    // Starts at 4096 to leave the header intact, so the file still looks like a database and only
    // its content is wrong. Every seventh byte is changed, and XOR with a nonzero value is sure to
    // alter it.
    for (std::size_t offset = 4096; offset < badPages.size(); offset += 7) {
        badPages[offset] = static_cast<char>(badPages[offset] ^ 0x5a);
    }
    const Case cases[] = {
        {"text", std::string(3000, 'x')},
        {"truncated to half", healthy.substr(0, healthy.size() / 2)},
        {"truncated inside the header", healthy.substr(0, 60)},
        {"header overwritten", badHeader},
        {"pages scrambled", badPages},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / (std::string(c.name) + ".sqlite");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the manager opens it.
        std::ofstream(path, std::ios::binary) << c.bytes;
        platform::ManualClock clock;
        try {
            // The constructor itself must throw. SQLite reads a file lazily, so damage beyond the
            // header would otherwise surface only in some later query.
            DatabaseManager manager(path.string(), clock);
            FAIL() << "a damaged file opened as a database";
        } catch (const platform::DatabaseError& error) {
            const std::string message = error.what();
            EXPECT_TRUE(message.find("file is not a database") != std::string::npos
                || message.find("malformed") != std::string::npos)
                << message;
        }
        // A failed opening must not repair, truncate or recreate the file, so the user's data
        // stays available for recovery.
        EXPECT_EQ(readFile(path), c.bytes);
    }
}

// The manager's reads never map the file: a page that turns unreadable under a running read (here
// the file is cut to a tenth) must be an error, where a mapped page would kill the process.
TEST(DatabaseReliability, AFileCutShortUnderARunningReadGivesAnErrorNotACrash)
{
    platform::TemporaryDirectory folder("truncation-tests");
    const std::string path = (folder / "history.sqlite").string();
    platform::ManualClock clock;
    {
        DatabaseManager manager(path, clock);
        std::vector<TranscriptionRecord> records;
        for (int number = 0; number < 3000; ++number) {
            records.push_back(numberedRecord(number));
        }
        manager.insertPulled(records);
    }
    const auto size = fs::file_size(path);
    // The file has to be large enough that the scan still needs pages from the removed part after
    // its first row. The texts alone take 3000 * 200 = 600,000 bytes.
    ASSERT_GT(size, 500'000u);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DatabaseManager manager(path, clock);
        try {
            manager.reader().read([&](platform::Database& db) {
                bool first = true;
                db.forEachRow("SELECT * FROM transcriptionRecord", {}, [&](const platform::Row&) {
                    // exchange returns true for the first row only, so the file is cut once, when
                    // the statement is already running.
                    if (std::exchange(first, false)) {
                        fs::resize_file(path, size / 10);
                    }
                });
            });
        } catch (const platform::DatabaseError&) {
            ::_exit(0);
        }
        ::_exit(2); // the whole table read from a file cut short
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Reading a mapped page beyond the end of the file raises SIGBUS, so a switch to mapped reads
    // would show up here as death by signal.
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// SQLite opens a file it may not write read-only without a word, and the first save would fail:
// the manager says so at once. The check runs in a child as an unprivileged user, since the
// superuser may write any file.
TEST(DatabaseReliability, AFileThisProcessMayNotWriteIsRefusedAtOpen)
{
    platform::TemporaryDirectory folder("read-only-tests");
    const std::string path = (folder / "history.sqlite").string();
    platform::ManualClock clock;
    {
        DatabaseManager manager(path, clock);
        manager.save(makeRecord("kept"));
    }
    // Opens the folder to everyone, so the child can reach the file and create SQLite's side files
    // next to it. The mode of the database file is then the only obstacle.
    fs::permissions(folder.path(), fs::perms::all);
    // Reading stays allowed for all users; otherwise the open would fail for a different reason
    // and never reach the read-only case.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    constexpr int cannotDropPrivileges = 3;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        // The group is changed first, because a process that has given up user 0 may no longer
        // change it. A test run that is already unprivileged skips both calls.
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
            ::_exit(cannotDropPrivileges);
        }
        try {
            DatabaseManager manager(path, clock);
        } catch (const platform::DatabaseError& error) {
            ::_exit(error.primaryResultCode() == SQLITE_READONLY ? 0 : 1);
        }
        ::_exit(2); // opened without complaint
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    // Some environments forbid changing the user, which says nothing about the manager, so the
    // test is skipped and not failed.
    if (WEXITSTATUS(status) == cannotDropPrivileges) {
        GTEST_SKIP() << "cannot switch to an unprivileged user to make the file read-only";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another error, 2: opened without complaint";
    // Write permission has to return before the parent reopens the file, or an unprivileged parent
    // would be refused as well. The count of 1 then shows that the refused opening left the saved
    // record in place.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(DatabaseManager(path, clock).count(), 1);
}
