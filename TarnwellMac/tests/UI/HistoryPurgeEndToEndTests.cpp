// Records deleted in History in the application a person starts: the purge of their copies (the
// start-up backups, the history's log) runs off the window's thread, one at a time, and the History
// screen says whether a copy is left, whichever screen the user went to meanwhile, with nothing
// moving under the pointer; the end of the application ends a purge waiting for a reader.
#include "TarnwellMac/tests/UI/ApplicationHome.hpp"
#include "TarnwellMac/tests/UI/WidgetClick.hpp"

#include "Platform/Database/Database.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "TarnwellMac/UI/History/HistoryViewModel.hpp"
#include "TarnwellStorage/HistoryBackup.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using desktop_test::appLimit;
using desktop_test::ApplicationHome;
using desktop_test::click;
using desktop_test::WidgetAnswer;
namespace fs = std::filesystem;

const std::string copyLeftNotice(tarnwell::HistoryViewModel::copyLeftText);

// Another program reading the history (a second look at the file), which keeps its log from being
// emptied for as long as it reads.
struct HistoryReader {
    explicit HistoryReader(const fs::path& database)
        : connection(database.string(), platform::Database::OpenMode::readOnly, 0ms)
    {
        connection.execute("BEGIN");
        connection.fetchAll("SELECT id FROM transcriptionRecord");
    }
    platform::Database connection;
};

// Three start-up backups of the history as it is now, as three earlier starts made them.
void backUpThrice(const ApplicationHome& home)
{
    platform::ManualClock clock{platform::Clock::WallTimePoint{std::chrono::sys_days{std::chrono::year{2025} / 1 / 1}}};
    for (std::size_t start = 0; start < tarnwell::HistoryBackup::keptCount; ++start) {
        tarnwell::DatabaseManager opening(home.database().string(), clock);
        clock.advance(1s);
    }
}

std::size_t backupCount(const ApplicationHome& home)
{
    const fs::path backups = home.data() / "Kestrane" / "backups";
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(backups), fs::directory_iterator()));
}

// Deletes the record showing `text` through the History window, as a user would: its row, then
// the Delete of the pane that shows its text (the pane before may still show as the click is
// taken); skips the test where the accessibility bus cannot be read.
void deleteThroughTheWindow(const desktop_test::DesktopSession& desktop, const ApplicationHome& home,
                            const std::string& text)
{
    const pid_t pid = home.process->pid();
    const WidgetAnswer row = click(desktop, pid, "list item", text, 60s);
    if (row.unavailable) {
        GTEST_SKIP() << "no accessibility bindings (scripts/setup installs gir1.2-atspi-2.0): " << *row.unavailable;
    }
    ASSERT_TRUE(row.centre) << "the record's row is not in the History window";
    ASSERT_TRUE(desktop_test::pressButtonBeside(desktop, pid, "Delete", "label", text, 30s).pressed)
        << "no Delete in the record's pane";
    ASSERT_TRUE(desktop_test::awaitWidgetGone(desktop, pid, "list item", text, appLimit).absent)
        << "the row stays in History\n"
        << home.log();
}

// Whether History says that a copy is left, within `limit`.
bool saysACopyIsLeft(const desktop_test::DesktopSession& desktop, pid_t pid, std::chrono::seconds limit)
{
    return desktop_test::askAboutWidget(desktop, pid, "label", false, limit, copyLeftNotice).centre.has_value();
}

// Ends the run with SIGTERM, as a session's end does, and gives its wait status.
std::optional<int> terminate(ApplicationHome& home)
{
    home.process->signal(SIGTERM);
    return home.process->waitForStatus(appLimit);
}

void expectOrderlyEnd(const std::optional<int>& status, const ApplicationHome& home)
{
    ASSERT_TRUE(status) << "the application did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << home.log();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << home.log();
    EXPECT_EQ(home.log().find("Sanitizer"), std::string::npos) << home.log();
}

// Two records deleted one right after the other, with three start-up backups, as a user does it:
// the backups all stay, neither text is in any history file, and no copy is said to be left. (The
// window's deletes come a second or so apart; HistoryScreenTest races the purges themselves.)
TEST(HistoryPurgeEndToEndTest, TwoDeletesInARowKeepTheBackupsAndLeaveNoCopy)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    ApplicationHome home;
    home.finishedRecording(2, "Words to keep.");
    home.finishedRecording(2, "First words deleted.");
    home.finishedRecording(2, "Second words deleted.");
    backUpThrice(home);
    home.start(*desktop, home.noSoundServer(), {desktop_test::accessibleQt});

    deleteThroughTheWindow(*desktop, home, "First words deleted.");
    deleteThroughTheWindow(*desktop, home, "Second words deleted.");
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) {
        return;
    }
    // The end waits for the purges: once it is over, they are.
    const auto status = terminate(home);
    expectOrderlyEnd(status, home);

    EXPECT_EQ(backupCount(home), tarnwell::HistoryBackup::keptCount) << "a backup was removed";
    for (const std::string text : {"First words deleted.", "Second words deleted."}) {
        EXPECT_EQ(home.historyFilesHolding(text), std::vector<std::string>{}) << "deleted text is readable";
    }
    const std::string said = home.process->unread();
    EXPECT_EQ(said.find("a copy of it is left"), std::string::npos) << said;
}

// Another program reads the history and holds its log while a user deletes four records in a row:
// each purge waits for the reader holding nothing, so every delete goes through with no error window,
// and the run ends in order. Whatever the purges could not do by then the next start does: no
// deleted text is left in any history file.
TEST(HistoryPurgeEndToEndTest, FourDeletesInARowBesideAReaderOfTheLogAllGoThrough)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    ApplicationHome home;
    const std::vector<std::string> deleted = {"First words deleted.", "Second words deleted.", "Third words deleted.",
                                              "Fourth words deleted."};
    home.finishedRecording(2, "Words to keep.");
    for (const std::string& text : deleted) {
        home.finishedRecording(2, text);
    }
    home.start(*desktop, home.noSoundServer(), {desktop_test::accessibleQt});
    const pid_t pid = home.process->pid();
    ASSERT_TRUE(desktop_test::askAboutWidget(*desktop, pid, "list item", false, appLimit, "Words to keep.").centre)
        << home.log();
    std::optional<HistoryReader> reader(home.database());

    // Newest first, as History lists them: each next row is in view.
    for (auto text = deleted.rbegin(); text != deleted.rend(); ++text) {
        SCOPED_TRACE(*text);
        deleteThroughTheWindow(*desktop, home, *text);
        if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) {
            return;
        }
    }
    reader.reset();
    expectOrderlyEnd(terminate(home), home);
    // The history's own lines go to the application's standard error, not to its log file.
    const std::string said = home.process->unread();
    EXPECT_EQ(said.find("Failed to delete record"), std::string::npos) << said;

    home.start(*desktop, home.noSoundServer(), {desktop_test::accessibleQt});
    ASSERT_TRUE(
        desktop_test::askAboutWidget(*desktop, home.process->pid(), "list item", false, appLimit, "Words to keep.")
            .centre)
        << home.log();
    home.quit();
    for (const std::string& text : deleted) {
        EXPECT_EQ(home.historyFilesHolding(text), std::vector<std::string>{}) << "deleted text is readable";
    }
}

// Another program reads the history while a record is deleted: the user goes to Insights at once
// and back to History, which says that a copy is left once the purge has given up, though another
// History screen was shown then. The next start, its own purge kept from the log too, says so at once.
TEST(HistoryPurgeEndToEndTest, HistorySaysACopyIsLeftAfterAVisitToInsightsAndAfterTheNextStart)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    ApplicationHome home;
    home.finishedRecording(2, "Words to keep.");
    home.finishedRecording(2, "Words to delete.");
    home.start(*desktop, home.noSoundServer(), {desktop_test::accessibleQt});
    const pid_t pid = home.process->pid();
    ASSERT_TRUE(desktop_test::askAboutWidget(*desktop, pid, "list item", false, appLimit, "Words to keep.").centre)
        << home.log();
    std::optional<HistoryReader> reader(home.database());

    deleteThroughTheWindow(*desktop, home, "Words to delete.");
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(click(*desktop, pid, "list item", "Insights", 30s).centre) << "no Insights in the sidebar";
    ASSERT_TRUE(click(*desktop, pid, "list item", "History", 30s).centre) << "no History in the sidebar";
    EXPECT_TRUE(saysACopyIsLeft(*desktop, pid, 60s)) << "History says nothing of the copy left\n" << home.log();
    ASSERT_TRUE(click(*desktop, pid, "list item", "Insights", 30s).centre);
    ASSERT_TRUE(click(*desktop, pid, "list item", "History", 30s).centre);
    EXPECT_TRUE(saysACopyIsLeft(*desktop, pid, 60s)) << "the notice is gone after Insights and back";
    expectOrderlyEnd(terminate(home), home);

    home.start(*desktop, home.noSoundServer(), {desktop_test::accessibleQt});
    EXPECT_TRUE(saysACopyIsLeft(*desktop, home.process->pid(), appLimit))
        << "History says nothing after a start whose purge failed\n" << home.log();
    expectOrderlyEnd(terminate(home), home);
    reader.reset();
    EXPECT_NE(home.historyFilesHolding("Words to delete."), std::vector<std::string>{})
        << "nothing was left: the notice told of nothing";
}

// The user holds the mouse button down on the Delete of one record while the deletion of another,
// kept waiting by a second program's write, goes through, and its purge begins, waits for a reader
// of the log and gives up: History says then that a copy is left, and nothing has moved under the
// pointer, so the release on the same Delete deletes the record.
TEST(HistoryPurgeEndToEndTest, AMousePressOnDeleteHeldWhileAPurgeBeginsAndEndsDeletesItsRecord)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    ApplicationHome home;
    home.finishedRecording(2, "Words to keep.");
    home.finishedRecording(2, "Words purged.");
    home.finishedRecording(2, "Words pressed away.");
    home.start(*desktop, home.noSoundServer(), {desktop_test::accessibleQt});
    const pid_t pid = home.process->pid();
    const WidgetAnswer kept =
        desktop_test::askAboutWidget(*desktop, pid, "list item", false, appLimit, "Words to keep.");
    if (kept.unavailable) {
        GTEST_SKIP() << "no accessibility bindings (scripts/setup installs gir1.2-atspi-2.0): " << *kept.unavailable;
    }
    ASSERT_TRUE(kept.centre) << home.log();
    HistoryReader reader(home.database());
    platform::Database writer(home.database().string(), platform::Database::OpenMode::readWrite, 0ms);
    writer.execute("BEGIN IMMEDIATE");

    // This deletion waits for the writer, up to the history's busy timeout.
    ASSERT_TRUE(click(*desktop, pid, "list item", "Words purged.", 30s).centre);
    ASSERT_TRUE(desktop_test::pressButtonBeside(*desktop, pid, "Delete", "label", "Words purged.", 30s).pressed);
    ASSERT_TRUE(click(*desktop, pid, "list item", "Words pressed away.", 30s).centre);
    const WidgetAnswer button =
        desktop_test::findButtonBeside(*desktop, pid, "Delete", "label", "Words pressed away.", 30s);
    ASSERT_TRUE(button.centre) << "no Delete in the record's pane";
    desktop_test::Screen screen(desktop->display());
    screen.pressAt(button.centre->x, button.centre->y);
    writer.execute("ROLLBACK");

    // The history's own lines go to the application's standard error.
    const std::string gaveUp = "is deleted, but a copy of it is left";
    const std::string failed = "[History] Failed to delete record";
    std::string said;
    ASSERT_TRUE(desktop_test::eventually(
        [&] {
            said += home.process->unread();
            return said.find(gaveUp) != std::string::npos || said.find(failed) != std::string::npos;
        },
        appLimit))
        << "the purge did not give up\n"
        << said << home.log();
    if (said.find(failed) != std::string::npos) {
        screen.release();
        GTEST_SKIP() << "the deletion met the history's busy timeout before the press: this machine took longer "
                        "than that to press Delete";
    }
    ASSERT_TRUE(saysACopyIsLeft(*desktop, pid, 60s)) << "History says nothing of the copy left\n" << home.log();
    screen.release();

    EXPECT_TRUE(desktop_test::awaitWidgetGone(*desktop, pid, "list item", "Words pressed away.", appLimit).absent)
        << "the press on Delete was lost\n"
        << home.log();
    EXPECT_TRUE(desktop_test::awaitWidgetGone(*desktop, pid, "list item", "Words purged.", appLimit).absent);
    expectOrderlyEnd(terminate(home), home);
}

// A record deleted while another program holds the history's log, then SIGTERM at once: the end
// ends the purge waiting for the reader rather than leave it running under the process's end (its
// failure is said before the process ends), the process ends with status 0 and no sanitizer
// report, and the next start finishes the purge.
TEST(HistoryPurgeEndToEndTest, TheEndWaitsForAPurgeUnderWayAndTheNextStartFinishesIt)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    ApplicationHome home;
    home.finishedRecording(2, "Words to keep.");
    const std::string deleted = home.finishedRecording(2, "Words to delete.");
    home.start(*desktop, home.noSoundServer(), {desktop_test::accessibleQt});
    const pid_t pid = home.process->pid();
    ASSERT_TRUE(desktop_test::askAboutWidget(*desktop, pid, "list item", false, appLimit, "Words to keep.").centre)
        << home.log();
    std::optional<HistoryReader> reader(home.database());

    deleteThroughTheWindow(*desktop, home, "Words to delete.");
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) {
        return;
    }
    expectOrderlyEnd(terminate(home), home);
    const std::string said = home.process->unread();
    EXPECT_NE(said.find("[History] Record " + deleted + " is deleted, but a copy of it is left"), std::string::npos)
        << "the process ended before the purge under way\n" << said;

    reader.reset();
    home.start(*desktop, home.noSoundServer(), {desktop_test::accessibleQt});
    EXPECT_TRUE(home.logged("[DatabaseManager] Removed the copies of 1 deleted record(s) that an earlier run left"))
        << home.log();
    // The files are read once the run is over: a live run makes and removes its journal meanwhile.
    home.quit();
    EXPECT_EQ(home.historyFilesHolding("Words to delete."), std::vector<std::string>{}) << "deleted text is readable";
}

} // namespace
