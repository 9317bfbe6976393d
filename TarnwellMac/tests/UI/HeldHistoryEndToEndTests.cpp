// The application a person starts while another program holds its history file in a write
// transaction (this test's own process, with BEGIN EXCLUSIVE): the window shows and says so, and
// Retry once the program has let go brings the history and dictation.
#include "DictatingApplication.hpp"

#include "Platform/Database/Database.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TarnwellMac/tests/UI/ApplicationHome.hpp"
#include "TarnwellMac/tests/UI/WidgetClick.hpp"

namespace {

using namespace dictation_test;
using desktop_test::appLimit;

namespace fs = std::filesystem;

// The line the log gives an init error, up to its end.
std::optional<std::string> initError(const fs::path& log)
{
    static constexpr std::string_view prefix = "[App] Init error: ";
    const std::string text = testsupport::readFile(log);
    const auto at = text.find(prefix);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const auto begin = at + prefix.size();
    return text.substr(begin, text.find('\n', begin) - begin);
}

TEST(HeldHistoryEndToEndTest, AHeldHistoryIsNamedInTheWindowAndRetryAfterItsReleaseDictates)
{
    START_DICTATION_DESKTOP(withWindowManager, desktop, sound);
    const platform::TemporaryDirectory data("held-history-data");
    const fs::path history = data / "Kestrane" / "kestrane.sqlite";
    const fs::path log = data / "Kestrane" / "logs" / "kestrane.log";
    fs::create_directories(history.parent_path());
    tarnwell::TranscriptionRecord earlier =
        tarnwell::DictationRecordBuilder::untranscribedRecord(2000, platform::SystemClock::shared().wallNow());
    earlier.rawText = "Dictated before.";
    earlier.groqNormalizedText = earlier.rawText;
    earlier.groqStatus = tarnwell::GroqStatus::normalized;
    tarnwell::DatabaseManager(history.string()).save(earlier);
    std::optional<platform::Database> holder(std::in_place, history.string(), platform::Database::OpenMode::readWrite,
                                             std::chrono::milliseconds(0));
    holder->execute("BEGIN EXCLUSIVE");

    DictatingApplication application(*desktop, sound,
                                     {"TARNWELL_DATA_ROOT=" + data.path().string(), desktop_test::accessibleQt});
    ASSERT_TRUE(application.screen.isOpen());
    const pid_t pid = application.app.process->pid();

    // The window shows while the file is still held, with the words the log gives and Retry.
    ASSERT_TRUE(desktop_test::eventually([&] { return initError(log).has_value(); }, appLimit))
        << testsupport::readFile(log);
    const std::string error = *initError(log);
    EXPECT_NE(error.find(history.string()), std::string::npos) << error;
    const auto message = desktop_test::askAboutWidget(*desktop, pid, "label", false, 60s, error);
    if (message.unavailable) {
        GTEST_SKIP() << "no accessibility bindings (scripts/setup installs gir1.2-atspi-2.0): " << *message.unavailable;
    }
    EXPECT_TRUE(message.centre) << "the window does not say why: " << error;
    ASSERT_TRUE(desktop_test::askAboutWidget(*desktop, pid, "push button", false, 30s, "Retry").centre)
        << "no Retry in the window";

    holder.reset();
    ASSERT_TRUE(desktop_test::click(*desktop, pid, "push button", "Retry", 30s).centre);
    ASSERT_TRUE(application.started()) << "Retry did not bring the history: " << testsupport::readFile(log);

    ASSERT_TRUE(application.dictate());
    std::vector<desktop_test::StoredRecord> records;
    EXPECT_TRUE(desktop_test::eventually(
        [&] {
            records = desktop_test::storedRecords(history);
            return records.size() == 2;
        },
        appLimit))
        << "the dictation was not kept: " << testsupport::readFile(log);
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.id == earlier.id; }))
        << "the dictation made before the start is gone";
}

// A session's end while the start waits for the held file: the run ends in order, with status 0,
// once the opening under way has ended (here, once the program lets go), so that none of it runs
// on under the process's end.
TEST(HeldHistoryEndToEndTest, ASignalWhileTheHeldHistoryIsWaitedForEndsOnceTheOpeningHas)
{
    TARNWELL_START_DESKTOP(desktop, withWindowManager);
    desktop_test::ApplicationHome home;
    home.finishedRecording(2, "Dictated before.");
    std::optional<platform::Database> holder(std::in_place, home.database().string(),
                                             platform::Database::OpenMode::readWrite, std::chrono::milliseconds(0));
    holder->execute("BEGIN EXCLUSIVE");
    // The parked frames of a start ended at its first turns are not what this is about.
    home.start(*desktop, home.noSoundServer(), {"ASAN_OPTIONS=detect_leaks=0:strict_init_order=1"});
    // The opening's first step, before it waits for the file.
    ASSERT_TRUE(home.logged("[DatabaseManager] Backup created: ")) << home.log();

    home.process->signal(SIGTERM);
    ASSERT_TRUE(home.logged("[App] Ending on signal 15")) << home.log();
    if (home.log().find("[App] Init error: ") != std::string::npos) {
        GTEST_SKIP() << "the opening gave up before the signal came (a machine this slow cannot show the wait)";
    }
    holder.reset();
    const auto status = home.process->waitForStatus(appLimit);

    const std::string log = home.log();
    ASSERT_TRUE(status) << "the application did not end\n" << log;
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << log;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << log;
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    const auto ending = log.find("[App] Ending on signal 15");
    EXPECT_NE(log.find("[DatabaseManager] Database at: ", ending), std::string::npos)
        << "the process ended while the history was being opened\n"
        << log;
}

} // namespace
