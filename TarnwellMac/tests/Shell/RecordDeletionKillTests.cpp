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

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace stop = testsupport::FileChangeStop;

// Given to the run of this program that deletes: the history's folder and the change to die before.
constexpr const char* kFolderEntry = "TARNWELL_TEST_DELETION_FOLDER";
constexpr const char* kKillAtEntry = "TARNWELL_TEST_DELETION_KILL_AT";
constexpr auto kChildLimit = 120s;
// Far more changes than one deletion makes: a run that never finishes is a fault of its own.
constexpr int kMostChanges = 1000;
const std::string kDeletedId = "deleted";
const std::string kSecret = "hunter2-said-aloud-";

std::string historyPath(const fs::path& folder)
{
    return (folder / "history.sqlite").string();
}

// Each run starts an hour after the last: its start-up backup gets a folder of its own.
platform::Clock::WallTimePoint runStart(int run)
{
    return testing::baseDate + std::chrono::hours(run);
}

// A history as a user who dictated for a while has it: a record with a password among others, an
// earlier text of it freed by an edit, and a start-up backup that holds it.
void dictateForAWhile(const fs::path& folder)
{
    platform::ManualClock clock(runStart(0));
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
    clock.setWallNow(runStart(1));
    DatabaseManager second(historyPath(folder), clock);
    second.updateCorrection(kDeletedId, kSecret + "corrected");
}

// The run of this program that deletes the record as History does, once it has started as the
// application does; it dies before the change it was given, or exits when the deletion is done.
void deleteAsHistoryDoes(const fs::path& folder, const std::string& killAt)
{
    platform::ManualClock clock(runStart(2));
    DatabaseManager db(historyPath(folder), clock);
    ::setenv(stop::killBeforeChange, stop::killBeforeChangeValue(std::stoi(killAt), folder.string()).c_str(), 1);
    db.deleteRecord(kDeletedId);
    HistoryErasure::removeRecordCopies(db, kDeletedId);
    ::unsetenv(stop::killBeforeChange);
}

struct Outcome {
    bool finished = false;
    std::string output;
};

Outcome deleteKilledBeforeChange(const fs::path& folder, int change)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto run = testsupport::ChildRun::ofThisProgram(
        {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
        {stop::preloaded(), std::string(kFolderEntry) + "=" + folder.string(),
         std::string(kKillAtEntry) + "=" + std::to_string(change), "TARNWELL_DATA_ROOT=" + folder.string()},
        kChildLimit);
    if (run.exitStatus) {
        EXPECT_EQ(*run.exitStatus, 0) << run.output;
    }
    return {run.exitStatus.has_value(), run.output};
}

TEST(RecordDeletionKillTest, ADeletionKilledBeforeAnyChangeLeavesItsTextInNoFileAfterTheNextStart)
{
    if (const char* folder = std::getenv(kFolderEntry)) {
        deleteAsHistoryDoes(folder, std::getenv(kKillAtEntry));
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
        const Outcome deletion = deleteKilledBeforeChange(home.path(), change);

        platform::ManualClock clock(runStart(3));
        const DatabaseManager next(historyPath(home.path()), clock);
        const auto ids = next.recordIds();
        if (std::find(ids.begin(), ids.end(), kDeletedId) != ids.end()) {
            // Killed before the deletion was stored: nothing was deleted, and it says so.
            EXPECT_FALSE(deletion.finished);
            EXPECT_EQ(killedOnceDeleted, 0) << "a deleted record came back";
        } else {
            killedOnceDeleted += deletion.finished ? 0 : 1;
            EXPECT_EQ(testsupport::filesHolding(home.path(), kSecret), std::vector<std::string>{})
                << "deleted text is readable in these files\n"
                << deletion.output;
            EXPECT_EQ(ids.size(), 5u);
        }
        if (deletion.finished || ::testing::Test::HasFailure()) {
            break;
        }
    }
    EXPECT_GT(killedOnceDeleted, 0) << "no run was killed once the record was deleted";
}

} // namespace
} // namespace tarnwell
