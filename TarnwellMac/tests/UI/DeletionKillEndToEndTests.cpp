// Deletions the user starts in the application a person starts, killed (SIGKILL) at each of their
// steps: the run stops itself at the named file change (TestSupport/FileChangeStop.hpp), the test
// kills it there, and the next start must finish the deletion. What the user deleted never comes
// back into History, is never sent to the service again, and leaves no copy on disk.
#include "TarnwellMac/tests/UI/ApplicationHome.hpp"
#include "TarnwellMac/tests/UI/WidgetClick.hpp"
#include "TestSupport/Desktop/AccessibleWidget.hpp"
#include "TestSupport/Desktop/ApplicationScreen.hpp"
#include "TestSupport/Desktop/ScriptedDictation.hpp"
#include "TestSupport/FileChangeStop.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using desktop_test::appLimit;
using desktop_test::click;
using desktop_test::ApplicationHome;
using desktop_test::AppWindow;
using desktop_test::eventually;
using desktop_test::WidgetAnswer;
namespace fs = std::filesystem;
namespace stop = testsupport::FileChangeStop;

struct KillPoint {
    const char* why;
    const char* point; // stop::afterRenameOnto or stop::beforeRemoving
    std::string pathEnd;
};

// A service that answers whatever would send a recording or a record again, so that a deleted
// one coming back would be transcribed and uploaded, and answers the history deletion.
void answerEverything(ApplicationHome& home)
{
    desktop_test::transcriptionAnswers(home.service, "words heard again");
    desktop_test::cleanupAnswers(home.service, "Words heard again.");
    home.service.route("POST", "/v1/sync/upload", [](const platform::HttpTestServer::RecordedRequest& request) {
        const auto sent = nlohmann::json::parse(request.body)["records"].size();
        return platform::HttpTestServer::Response{
            .headers = desktop_test::jsonHeaders, .body = nlohmann::json{{"accepted", sent}, {"duplicates", 0}}.dump()};
    });
    home.service.route("DELETE", "/v1/sync/history",
                       platform::HttpTestServer::Response{.headers = desktop_test::jsonHeaders,
                                                          .body = nlohmann::json{{"deleted", 2}}.dump()});
}

// The requests from the `from`-th on that transcribed or cleaned up anything, or uploaded one of
// the records `ids`.
std::vector<std::string> sendingAgain(const platform::HttpTestServer& service, std::size_t from,
                                      const std::vector<std::string>& ids)
{
    std::vector<std::string> sent;
    const auto requests = service.requests();
    for (std::size_t index = from; index < requests.size(); ++index) {
        const auto& request = requests[index];
        const bool uploads = std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
            return request.body.find(id) != std::string::npos;
        });
        if (request.path.starts_with("/v1/proxy/") || uploads) {
            sent.push_back(request.method + " " + request.path);
        }
    }
    return sent;
}

// Starts the run that is to stop at `kill`, with its widgets on the accessibility bus.
void startToStopAt(ApplicationHome& home, const desktop_test::DesktopSession& desktop, const KillPoint& kill)
{
    std::vector<std::string> environment = stop::environment(kill.point, kill.pathEnd);
    environment.push_back(desktop_test::accessibleQt);
    home.start(desktop, home.noSoundServer(), environment);
}

// Kills the run once it has stopped at its kill point, with every process it started; false when
// it never got there.
bool killWhenStopped(ApplicationHome& home)
{
    const pid_t pid = home.process->pid();
    const bool stopped = eventually([&] { return stop::isStopped(pid); }, appLimit);
    ::kill(-pid, SIGKILL);
    home.quit();
    return stopped;
}

// Whether the run got past taking in and counting the recordings at its start, within a while;
// that line goes to the system log, which is the run's own standard error.
bool startedPastItsRecordings(ApplicationHome& home)
{
    while (const auto line = home.process->readLine(appLimit)) {
        if (line->find("[AudioStorage] dir=") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Presses the first showing, enabled widget of the application with `role` and `name` through the
// accessibility bus, wherever a scrolled view holds it.
bool press(const desktop_test::DesktopSession& desktop, pid_t pid, const std::string& role, const std::string& name)
{
    return desktop_test::askAboutWidget(desktop, pid, role, false, 30s, name, std::nullopt, true).pressed;
}

// Opens the Account tab of the settings window from the main window; false when it did not open.
bool openAccountTab(const desktop_test::DesktopSession& desktop, pid_t pid)
{
    desktop_test::Screen screen(desktop.display());
    const auto main = screen.waitFor([](const AppWindow& w) { return desktop_test::titled(w, "History"); });
    if (!main || !screen.waitForActive(*main, 15s)) {
        return false;
    }
    screen.chord({"Control_L", "comma"});
    if (!screen.waitFor([](const AppWindow& w) { return desktop_test::titled(w, "General"); }, 15s)) {
        return false;
    }
    return click(desktop, pid, "page tab", "Account", 30s).centre.has_value();
}

TEST(DeletionKillEndToEndTest, AHistoryDeletionKilledAtEitherStepIsFinishedByTheNextStart)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    for (const bool afterTheRecord : {false, true}) {
        ApplicationHome home;
        answerEverything(home);
        const std::string kept = home.finishedRecording(2, "Words to keep.");
        const std::string deleted = home.finishedRecording(2, "Words to delete.");
        const std::string setAside = "/.recordings-being-deleted/" + deleted + ".wav";
        const KillPoint kill = afterTheRecord ? KillPoint{"killed once the record is deleted, its recording set aside",
                                                          stop::beforeRemoving, setAside}
                                              : KillPoint{"killed once the recording is set aside, the record there",
                                                          stop::afterRenameOnto, setAside};
        SCOPED_TRACE(kill.why);
        startToStopAt(home, *desktop, kill);
        const pid_t pid = home.process->pid();
        const WidgetAnswer row = click(*desktop, pid, "list item", "Words to delete.", 60s);
        if (row.unavailable) {
            GTEST_SKIP() << "no accessibility bindings (scripts/setup installs gir1.2-atspi-2.0): " << *row.unavailable;
        }
        ASSERT_TRUE(row.centre) << "the record's row is not in the History window";
        ASSERT_TRUE(click(*desktop, pid, "push button", "Delete", 30s).centre) << "no Delete in the record's pane";
        ASSERT_TRUE(killWhenStopped(home)) << "the deletion never reached its step\n" << home.log();

        // The first start uploads every record once (its one-time repair); a deleted one never again.
        const std::size_t firstRun = home.service.requests().size();
        home.start(*desktop, home.noSoundServer(), {desktop_test::accessibleQt});

        ASSERT_TRUE(home.logged("[AudioStorage] Finished the deletion of record " + deleted)) << home.log();
        EXPECT_TRUE(desktop_test::askAboutWidget(*desktop, home.process->pid(), "list item", false, 60s, "Words to keep.")
                        .centre)
            << "the History window does not show the record kept";
        const auto records = home.records();
        ASSERT_EQ(records.size(), 1u) << "the deleted record is in History again";
        EXPECT_EQ(records[0].id, kept);
        EXPECT_FALSE(fs::exists(home.recording(deleted)));
        EXPECT_TRUE(fs::exists(home.recording(kept)));
        EXPECT_FALSE(fs::exists(home.data() / "Kestrane" / ".recordings-being-deleted"));
        EXPECT_EQ(sendingAgain(home.service, firstRun, {deleted}), std::vector<std::string>{});
    }
}

TEST(DeletionKillEndToEndTest, DeletingEverythingKilledAtAnyStepIsFinishedByTheNextStart)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    for (int step = 0; step < 4; ++step) {
        ApplicationHome home;
        answerEverything(home);
        const std::vector<std::string> ids = {home.finishedRecording(2, "First words deleted."),
                                              home.finishedRecording(2, "Second words deleted.")};
        const KillPoint points[] = {
            {"killed before anything local is deleted", stop::beforeRenameOnto, "/.audio-being-deleted"},
            {"killed once the recordings are set aside, every record there", stop::afterRenameOnto,
             "/.audio-being-deleted"},
            // The copies the start-up backup made are named so; the history itself is not.
            {"killed once the records are deleted, the backups there", stop::beforeRemoving, "/tarnwell.sqlite"},
            {"killed once the backups are gone, the recordings still set aside", stop::beforeRemoving,
             "/.audio-being-deleted/" + ids[0] + ".wav"},
        };
        const KillPoint& kill = points[step];
        SCOPED_TRACE(kill.why);
        startToStopAt(home, *desktop, kill);
        const pid_t pid = home.process->pid();
        ASSERT_TRUE(openAccountTab(*desktop, pid)) << "the Account tab did not open\n" << home.log();
        ASSERT_TRUE(press(*desktop, pid, "push button", "Delete everything"));
        ASSERT_TRUE(press(*desktop, pid, "push button", "Delete Everything")) << "no confirmation";
        ASSERT_TRUE(killWhenStopped(home)) << "the deletion never reached its step\n" << home.log();

        const std::size_t firstRun = home.service.requests().size();
        home.start(*desktop, home.noSoundServer());

        if (step == 0) {
            // Nothing was deleted here: the records stay as they were, none taken in again.
            ASSERT_TRUE(startedPastItsRecordings(home)) << home.log();
            const auto records = home.records();
            EXPECT_EQ(records.size(), 2u);
            for (const auto& record : records) {
                EXPECT_TRUE(record.displayText.ends_with("words deleted.")) << record.displayText;
            }
            EXPECT_EQ(sendingAgain(home.service, firstRun, {}), std::vector<std::string>{});
            continue;
        }
        ASSERT_TRUE(home.logged("[AudioStorage] Finished a deletion of every record that was cut short")) << home.log();
        EXPECT_TRUE(home.records().empty()) << "deleted records are in History again";
        EXPECT_TRUE(fs::is_empty(home.audio()));
        EXPECT_FALSE(fs::exists(home.data() / "Kestrane" / ".audio-being-deleted"));
        EXPECT_FALSE(fs::exists(home.data() / "Kestrane" / "backups")) << "the backups keep every deleted record";
        EXPECT_EQ(home.historyFilesHolding("words deleted."), std::vector<std::string>{}) << "deleted text is readable";
        EXPECT_EQ(sendingAgain(home.service, firstRun, ids), std::vector<std::string>{});
    }
}

} // namespace
