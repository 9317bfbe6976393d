// A History deletion of a record without a recording (every dictation's while recordings are not
// kept), killed right before each change it makes to the history's files, as a crash there would
// cut it: the next start leaves the record's text in no file, the backup that start makes included.
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "TarnwellMac/App/HistoryErasure.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"
#include "TarnwellStorage/tests/RecordFixtures.hpp"
#include "TestSupport/ChildRun.hpp"
#include "TestSupport/FileChangeStop.hpp"
#include "TestSupport/TestFiles.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace stop = testsupport::FileChangeStop;

// The run with the library preloaded walks every change; past this it hangs for good.
constexpr auto kRunLimit = 300s;
// Far more changes than one deletion makes: a deletion that never ends is a fault of its own.
constexpr int kMostChanges = 1000;
const std::string kDeletedId = "deleted";
const std::string kSecret = "hunter2-said-aloud-";

std::string historyPath(const fs::path& folder)
{
    return (folder / "history.sqlite").string();
}

// Each start comes an hour after the last: its start-up backup gets a folder of its own.
platform::Clock::WallTimePoint startAt(int start)
{
    return testing::baseDate + std::chrono::hours(start);
}

// A history as a user who dictated for a while has it: a record with a password among others, an
// earlier text of it freed by an edit, and a start-up backup that holds it.
void dictateForAWhile(const fs::path& folder)
{
    platform::ManualClock clock(startAt(0));
    {
        DatabaseManager first(historyPath(folder), clock);
        for (int index = 0; index < 5; ++index) {
            auto kept = testing::makeRecord("kept" + std::to_string(index));
            kept.rawText = "kept words " + std::string(700, 'k');
            first.save(kept);
        }
        auto deleted = testing::makeRecord(kDeletedId);
        deleted.rawText = kSecret + std::string(3000, 's'); // beyond one page
        first.save(deleted);
    }
    clock.setWallNow(startAt(1));
    DatabaseManager second(historyPath(folder), clock);
    second.updateCorrection(kDeletedId, kSecret + "corrected");
}

// Starts as the application does and deletes the record as History does, in a copy of this
// process that dies before its `change`-th change of a file in `folder`; exits once it is done.
[[noreturn]] void deleteAsHistoryDoes(const fs::path& folder, int change)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setenv("TARNWELL_DATA_ROOT", folder.c_str(), 1);
    platform::ManualClock clock(startAt(2));
    DatabaseManager db(historyPath(folder), clock);
    ::setenv(stop::killBeforeChange, stop::killBeforeChangeValue(change, folder.string()).c_str(), 1);
    db.deleteRecord(kDeletedId);
    HistoryErasure::removeRecordCopies(db, kDeletedId);
    ::_exit(0);
}

// Whether the deletion got to its end before its `change`-th change.
bool deletionFinished(const fs::path& folder, int change)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        deleteAsHistoryDoes(folder, change);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) ? WEXITSTATUS(status) == 0 : WTERMSIG(status) == SIGKILL)
        << "the deletion failed on its own: status " << status;
    return WIFEXITED(status);
}

// Runs this test again with the library preloaded, and fails as that run does.
void runWithTheLibrary()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto run = testsupport::ChildRun::ofThisProgram(
        {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()}, {stop::preloaded()},
        kRunLimit);
    ASSERT_TRUE(run.exitStatus) << "killed by a signal, or at its limit\n" << run.output;
    EXPECT_EQ(*run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
}

TEST(RecordDeletionKillTest, ADeletionKilledBeforeAnyChangeLeavesItsTextInNoFileAfterTheNextStart)
{
    if (!stop::isPreloaded()) {
        runWithTheLibrary();
        return;
    }
    platform::TemporaryDirectory dictated("record-deletion-kill");
    dictateForAWhile(dictated.path());
    ASSERT_FALSE(testsupport::filesHolding(dictated.path(), kSecret).empty()) << "the check sees the text";

    int killedOnceDeleted = 0;
    for (int change = 1; change <= kMostChanges; ++change) {
        SCOPED_TRACE("killed before change " + std::to_string(change));
        platform::TemporaryDirectory home("record-deletion-kill");
        fs::copy(dictated.path(), home.path(), fs::copy_options::recursive);
        const bool finished = deletionFinished(home.path(), change);

        platform::ManualClock clock(startAt(3));
        const DatabaseManager next(historyPath(home.path()), clock);
        const auto ids = next.recordIds();
        if (std::find(ids.begin(), ids.end(), kDeletedId) != ids.end()) {
            // Killed before the deletion was stored: nothing was deleted.
            EXPECT_FALSE(finished);
            EXPECT_EQ(killedOnceDeleted, 0) << "a deleted record came back";
        } else {
            killedOnceDeleted += finished ? 0 : 1;
            EXPECT_EQ(testsupport::filesHolding(home.path(), kSecret), std::vector<std::string>{})
                << "deleted text is readable in these files";
            EXPECT_EQ(ids.size(), 5u);
        }
        if (finished || ::testing::Test::HasFailure()) {
            std::printf("[RecordDeletionKill] %d changes, %d of them once the record was deleted\n", change - 1,
                        killedOnceDeleted);
            break;
        }
    }
    EXPECT_GT(killedOnceDeleted, 0) << "no run was killed once the record was deleted";
}

} // namespace
} // namespace tarnwell
