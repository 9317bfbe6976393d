// The start-up meets a history file that another program holds in a write transaction: a real
// SQLite file and a second connection, SQLite's busy wait watched (and not slept) through
// testsupport::BusyWaitWatch.
#include "TarnwellMac/tests/Shell/ShellFixture.hpp"

#include "Platform/Database/Database.hpp"
#include "Platform/Database/DatabaseConfiguration.hpp"
#include "TestSupport/BusyWaitWatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>

namespace tarnwell::test {
namespace {

namespace fs = std::filesystem;

using Kind = DictationHUDState::Case;

constexpr const char* keptId = "20000000-0000-4000-8000-000000000001";

// The history of an earlier run, one dictation in it, which another program then holds with
// BEGIN EXCLUSIVE until release().
struct HeldHistory {
    fs::path path;
    std::optional<platform::Database> holder;

    HeldHistory(ShellFixture& f) : path(f.root.path() / "data" / "Kestrane" / "kestrane.sqlite")
    {
        fs::create_directories(path.parent_path());
        TranscriptionRecord kept;
        kept.id = keptId;
        kept.rawText = "dictated before";
        kept.createdAt = kept.updatedAt = f.clock.wallNow();
        DatabaseManager(path.string(), f.clock).save(kept);
        holder.emplace(path.string(), platform::Database::OpenMode::readWrite, std::chrono::milliseconds(0));
        holder->execute("BEGIN EXCLUSIVE");
    }
    void release() { holder.reset(); }
    bool held() const { return holder.has_value(); }
};

bool keepsTheEarlierDictation(const DatabaseManager& db)
{
    const auto ids = db.recordIds();
    return std::find(ids.begin(), ids.end(), keptId) != ids.end();
}

bool recording(const DictationManager& dictation)
{
    const Kind kind = dictation.hudState.get().kind;
    return kind == Kind::listening || kind == Kind::warmingUp;
}

// A press and its release, each run on the main executor alone (the pool's work waits).
void pressOnMain(ShellFixture& f)
{
    f.grabber.push(f.hotkeys.shortcut(dictationHotkey));
    f.runMain();
}

// Held a while and let go while the start waits for it: the wait is SQLite's busy wait, on the
// pool, never on the main executor; the start then opens the file as it was and runs to its end.
TEST(HeldHistoryStartupTest, TheStartWaitsOffTheMainExecutorForAFileAnotherProgramLetsGo)
{
    testsupport::BusyWaitWatch watch;
    ShellFixture f;
    HeldHistory history(f);
    int waits = 0;
    bool waitedOnMain = false;
    watch.onSleep = [&](std::chrono::microseconds) {
        ++waits;
        waitedOnMain = waitedOnMain || f.runningMain;
        history.release();
    };

    f.launch();

    EXPECT_GT(waits, 0) << "the start never met the held file";
    EXPECT_FALSE(waitedOnMain) << "the main executor waited for the database";
    ASSERT_FALSE(f.app->initError.get().has_value()) << *f.app->initError.get();
    ASSERT_TRUE(f.app->dbManager.get());
    EXPECT_TRUE(keepsTheEarlierDictation(*f.app->dbManager.get())) << "the earlier dictation is gone";
    EXPECT_EQ(f.callCount("makeRecorder"), 1u);
}

// Held longer than the busy timeout every writer waits: the start waits that long, then stops with
// words that name the file and what to do, and a press says so. Once the program lets go, Retry
// runs the start again and dictation works, the earlier dictation still there.
TEST(HeldHistoryStartupTest, HeldBeyondTheBusyTimeoutTheStartNamesTheFileAndRetryOpensIt)
{
    testsupport::BusyWaitWatch watch;
    ShellFixture f;
    HeldHistory history(f);
    std::chrono::microseconds waited{0};
    watch.onSleep = [&](std::chrono::microseconds asked) { waited += asked; };
    Trace trace;

    f.launch();

    EXPECT_GE(waited, platform::DatabaseConfiguration().busyTimeout);
    ASSERT_TRUE(f.app->initError.get().has_value());
    const std::string error = *f.app->initError.get();
    EXPECT_NE(error.find("Another program is using the history file " + history.path.string()), std::string::npos)
        << error;
    EXPECT_NE(error.find("then choose Retry"), std::string::npos) << error;
    EXPECT_NE(trace.indexOf("[App] Init error: " + error), -1);
    EXPECT_FALSE(f.app->dbManager.get());
    EXPECT_EQ(f.callCount("makeRecorder"), 0u);
    pressOnMain(f);
    EXPECT_EQ(f.dictation->hudState.get(), DictationHUDState::error("Failed to initialize: " + error));
    f.grabber.release(f.hotkeys.shortcut(dictationHotkey));
    f.advance(5s);

    history.release();
    const auto retried = f.app->retryStart();
    ASSERT_TRUE(retried.has_value());
    EXPECT_FALSE(f.app->initError.get().has_value()) << "the window does not show the start running again";
    f.settleUntil([&] { return retried->isDone(); });

    ASSERT_FALSE(f.app->initError.get().has_value()) << *f.app->initError.get();
    ASSERT_TRUE(f.app->dbManager.get());
    EXPECT_TRUE(keepsTheEarlierDictation(*f.app->dbManager.get())) << "the earlier dictation is gone";
    EXPECT_EQ(f.callCount("makeRecorder"), 1u);
    pressOnMain(f);
    f.settle();
    EXPECT_TRUE(recording(*f.dictation)) << "dictation is still refused after the retry";
    f.grabber.release(f.hotkeys.shortcut(dictationHotkey));
    EXPECT_FALSE(f.app->retryStart().has_value()) << "a start that went through ran again";
}

// While the pool opens the history, the main executor goes on: a press then says the history is
// still opening and starts no capture, where it would have shown a recording that keeps nothing.
TEST(HeldHistoryStartupTest, APressWhileTheHistoryOpensSaysSoAndTheNextOneRecords)
{
    ShellFixture f;
    const auto started = f.startApp();
    f.runMain();
    ASSERT_FALSE(f.app->dbManager.get() || f.app->initError.get()) << "the history opened on the main executor";

    pressOnMain(f);
    EXPECT_EQ(f.dictation->hudState.get(),
              DictationHUDState::error(std::string(TarnwellMacApp::historyOpeningMessage)));
    f.grabber.release(f.hotkeys.shortcut(dictationHotkey));
    f.settleUntil([&] { return started.isDone(); });
    f.advance(5s);
    ASSERT_TRUE(f.app->dbManager.get());

    pressOnMain(f);
    f.settle();
    EXPECT_TRUE(recording(*f.dictation));
    f.grabber.release(f.hotkeys.shortcut(dictationHotkey));
}

// The end, the main executor closed, waits for an opening of the history under way on the pool,
// which is never joined: the process's end then frees nothing the opening still uses.
TEST(HeldHistoryStartupTest, TheEndWaitsForTheOpeningUnderWay)
{
    testsupport::BusyWaitWatch watch;
    ShellFixture f;
    HeldHistory history(f);
    int waits = 0;
    watch.onSleep = [&](std::chrono::microseconds) {
        if (++waits == 3) {
            history.release();
        }
    };
    Trace trace;
    const auto started = f.startApp();
    f.runMain();
    ASSERT_FALSE(f.app->dbManager.get() || f.app->initError.get()) << "the history opened on the main executor";

    std::latch ending(1);
    bool openedWhenEnded = false;
    std::thread end([&] {
        ending.count_down();
        f.app->waitForHistoryOpening();
        openedWhenEnded = trace.indexOf("[DatabaseManager] Database at: ") != -1;
    });
    ending.wait();
    f.background.runUntilIdle();
    end.join();

    EXPECT_GE(waits, 3) << "the opening never met the held file";
    EXPECT_TRUE(openedWhenEnded) << "the end went on while the history was being opened";
    f.settleUntil([&] { return started.isDone(); });
}

} // namespace
} // namespace tarnwell::test
