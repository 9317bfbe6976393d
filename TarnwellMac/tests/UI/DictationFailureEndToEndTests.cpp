// Dictations that end without text, through the application a person starts: a private X display,
// a private sound server whose microphone hears what the test plays, the service on a loopback
// server. No speech model is installed, so the cloud decides alone.
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "TarnwellMac/App/DictationRecordBuilder.hpp"
#include "TarnwellMac/UI/History/RecordPresentation.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"
#include "TarnwellMac/tests/UI/ApplicationHome.hpp"
#include "TestSupport/Desktop/AccessibleWidget.hpp"
#include "TestSupport/Desktop/ClipboardApplication.hpp"
#include "TestSupport/Desktop/ApplicationScreen.hpp"
#include "TestSupport/Desktop/RunningApplication.hpp"
#include "TestSupport/Desktop/ScriptedDictation.hpp"
#include "TestSupport/Desktop/SelectionOwner.hpp"
#include "TestSupport/Desktop/TextWindow.hpp"
#include "TestSupport/Desktop/XTestKeyboard.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TestSupport/PulseAudioTestServer.hpp"
#include "TestSupport/SecretServiceSession.hpp"
#include "TestSupport/TestFiles.hpp"
#include "TestSupport/WavTestFiles.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <set>
#include <string>

namespace {

using namespace std::chrono_literals;
using desktop_test::appLimit;
using desktop_test::ApplicationHome;
using desktop_test::ChildProcess;
using desktop_test::Clock;
using desktop_test::eventually;
using desktop_test::jsonHeaders;
using desktop_test::StoredRecord;

// A private sound server whose default microphone hears what is played into its sink "vsink".
struct Microphone {
    platform::testing::PulseAudioTestServer sound{desktop_test::microphoneModules};
    platform::testing::TemporaryFolder clips;

    // 16 kHz mono, `seconds` long, of a tone at `amplitude` (0: silence).
    std::filesystem::path clip(double seconds, float amplitude) const
    {
        const auto frames = static_cast<std::size_t>(seconds * 16000);
        const auto samples = platform::testing::sineFrames(frames, 1, 16000, 440, amplitude);
        return platform::testing::writeFile(clips.path() / ("clip-" + std::to_string(amplitude) + ".wav"),
                                            platform::testing::wavBytes(samples, 16000, 1));
    }
};

// Holds the push-to-talk hotkey while `clip` plays into the microphone; paplay ends when all of it
// has been heard. The dictation panel the press opened, if it did: a press while the panel still
// shows something else is ignored by design. `panel`: the panel an earlier press opened, which a
// later one shows again (sized first for what it showed last, it may open a little off its place).
std::optional<desktop_test::AppWindow> dictate(const desktop_test::DesktopSession& desktop, Microphone& microphone,
                                               const std::filesystem::path& clip,
                                               const std::optional<desktop_test::AppWindow>& panel = std::nullopt)
{
    desktop_test::XTestKeyboard keyboard(desktop.display());
    keyboard.hold({"Super_L"}, "period");
    auto opened = desktop_test::Screen(desktop.display())
                      .waitFor(
                          [&](const desktop_test::AppWindow& w) {
                              return panel ? w.id == panel->id : desktop_test::isListeningPanel(w);
                          },
                          15s);
    EXPECT_TRUE(opened) << "the press started no dictation";
    ChildProcess player(
        {"/usr/bin/paplay", "--server=" + microphone.sound.serverString(), "-d", "vsink", clip.string()}, {});
    EXPECT_TRUE(player.readAll(60s)) << "the clip did not finish playing";
    keyboard.release({"Super_L"}, "period");
    return opened;
}

// Dictates again once `panel`, the kept recording's, has closed: a press while it shows is ignored,
// as a user's is. False, with a failure, when the panel did not close.
bool dictateOnceThePanelCloses(const desktop_test::DesktopSession& desktop, Microphone& microphone,
                               const std::filesystem::path& clip, const desktop_test::AppWindow& panel)
{
    const bool closed = desktop_test::Screen(desktop.display())
                            .waitForNone([&](const desktop_test::AppWindow& w) { return w.id == panel.id; }, 15s);
    EXPECT_TRUE(closed) << "the panel of the kept recording did not close";
    if (closed) {
        dictate(desktop, microphone, clip, panel);
    }
    return closed;
}

bool clipboardOwned(const desktop_test::DesktopSession& desktop)
{
    return desktop_test::Screen(desktop.display()).selectionOwned("CLIPBOARD");
}

// Makes the test microphone the sound server's default; the reason to skip when the machine has
// no sound server or no paplay to play into it.
std::optional<std::string> unusable(Microphone& microphone)
{
    if (!desktop_test::findExecutable("/usr/bin/paplay")) {
        return "paplay is not installed (scripts/setup installs pulseaudio-utils)";
    }
    return desktop_test::useTestMicrophone(microphone.sound);
}

TEST(DictationFailureEndToEndTest, SilenceHeardByEveryonePastesNothingAndStoresNothing)
{
    Microphone microphone;
    if (const auto why = unusable(microphone)) {
        GTEST_SKIP() << *why;
    }
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    ApplicationHome home;
    desktop_test::transcriptionAnswers(home.service, "");
    // What a clean-up model says when handed nothing: it must never be asked.
    desktop_test::cleanupAnswers(home.service, "Please provide the text you would like me to clean up.");
    home.start(*desktop, microphone.sound.serverString());
    ASSERT_TRUE(home.ready()) << home.log();
    TARNWELL_START_TEXT_WINDOW(target, desktop, {});

    dictate(*desktop, microphone, microphone.clip(4, 0));

    ASSERT_TRUE(home.logged("[Dictation] Nothing heard")) << home.log();
    EXPECT_FALSE(target->readLine(1s)) << "nothing reached the focused window";
    EXPECT_FALSE(clipboardOwned(*desktop)) << "the clipboard was left alone";
    EXPECT_TRUE(home.records().empty()) << "no blank record";
    for (const auto& request : home.service.requests()) {
        for (const char* provider : desktop_test::cleanupProviders) {
            EXPECT_EQ(request.path.find(provider), std::string::npos) << "no clean-up request";
        }
    }
}

TEST(DictationFailureEndToEndTest, ARecordingTheServiceCouldNotTakeIsKeptAndTranscribedOnALaterRun)
{
    Microphone microphone;
    if (const auto why = unusable(microphone)) {
        GTEST_SKIP() << *why;
    }
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    ApplicationHome home;
    std::atomic<bool> serviceBack{false};
    home.service.route("POST", "/v1/proxy/groq", [&](const platform::HttpTestServer::RecordedRequest&) {
        return serviceBack ? platform::HttpTestServer::Response{.headers = jsonHeaders,
                                                                .body = R"({"text": "words kept for later"})"}
                           : platform::HttpTestServer::Response{.status = 503, .body = "upstream unreachable"};
    });
    desktop_test::cleanupAnswers(home.service, "Words kept for later.");
    home.start(*desktop, microphone.sound.serverString());
    ASSERT_TRUE(home.ready()) << home.log();

    dictate(*desktop, microphone, microphone.clip(4, 0.3f));

    ASSERT_TRUE(home.logged("recording kept as ")) << home.log();
    auto records = home.records();
    ASSERT_EQ(records.size(), 1u);
    // Pending, or failed once more if a retry pass ran while the service was still down.
    EXPECT_TRUE(records[0].groqStatus == 0 || records[0].groqStatus == 3) << records[0].groqStatus;
    EXPECT_EQ(records[0].displayText, "");
    const auto wav = testsupport::readFile(home.recording(records[0].id));
    // The capture starts late on a loaded machine: some of the clip, at least the shortest kept
    // recording (4801 16-bit samples), is in the file.
    ASSERT_GT(wav.size(), std::size_t{44 + 4801 * 2}) << "the recording is kept with its audio";
    EXPECT_EQ(wav.substr(8, 4), "WAVE");

    // The service is back by the next run: its first retry pass transcribes the kept recording.
    home.quit();
    serviceBack = true;
    home.start(*desktop, microphone.sound.serverString());
    EXPECT_TRUE(eventually(
        [&] {
            records = home.records();
            return records.size() == 1 && records[0].displayText == "Words kept for later.";
        },
        appLimit))
        << home.log();
    EXPECT_EQ(records.at(0).groqStatus, 2);
}

// How the keyring behaves between the start of the application and the user's unlock.
struct KeyringCase {
    const char* name;
    // Its bus drops every signal of the keyring: nothing announces the unlock, so only the next
    // press can notice it.
    bool silent;
    // The keyring daemon is ended and started again, locked, before the unlock: the session the
    // application opened at its start belongs to a daemon that is gone.
    bool startedAgain;
};

// Failures name the case rather than its bytes.
void PrintTo(const KeyringCase& c, std::ostream* out)
{
    *out << c.name;
}

class KeyringUnlockEndToEndTest : public ::testing::TestWithParam<KeyringCase> {};

// The desktop logs in with its keyring locked and the user unlocks it later, without ever coming back
// to the application's window: the dictation made while it was locked is kept and sends nothing to
// the service; the unlock is noticed by itself (the keyring's announcement, else the next press),
// so the next dictation and the kept one reach the service under the account's identity.
TEST_P(KeyringUnlockEndToEndTest, TheKeptDictationEndsTranscribedOnceTheKeyringIsUnlocked)
{
    const KeyringCase& c = GetParam();
    Microphone microphone;
    if (const auto why = unusable(microphone)) {
        GTEST_SKIP() << *why;
    }
    platform::testing::SecretServiceSession keyring({.silent = c.silent});
    if (keyring.unavailable()) {
        GTEST_SKIP() << "no Secret Service for this test: " << *keyring.unavailable();
    }
    // The keyring's own session bus is the application's.
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    ApplicationHome home;
    desktop_test::transcriptionAnswers(home.service, "heard by the service");
    desktop_test::cleanupAnswers(home.service, "Heard by the service.");
    ASSERT_TRUE(keyring.lockDefaultCollection());
    // No developer key to fall back on: the service is the only cloud.
    home.start(*desktop, microphone.sound.serverString(),
               {"DBUS_SESSION_BUS_ADDRESS=" + keyring.busAddress(), "GROQ_API_KEY="});
    ASSERT_TRUE(home.ready()) << home.log();
    ASSERT_TRUE(home.logged("[App] Device identity cannot be read (keyring locked or not answering)")) << home.log();
    // The user works in another window from here on; the application's own stays behind it.
    TARNWELL_START_TEXT_WINDOW(target, desktop, {});

    const auto panel = dictate(*desktop, microphone, microphone.clip(4, 0.3f));
    ASSERT_TRUE(panel);
    ASSERT_TRUE(home.logged("recording kept as ")) << home.log();
    EXPECT_EQ(home.records().size(), 1u);
    const auto sent = home.service.requests();
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const auto& r) { return r.path == "/v1/proxy/groq"; }))
        << "nothing goes to the service without the account's identity";

    if (c.startedAgain) {
        ASSERT_TRUE(keyring.restartKeyring());
    }
    ASSERT_TRUE(keyring.unlockDefaultCollection());
    ASSERT_TRUE(dictateOnceThePanelCloses(*desktop, microphone, microphone.clip(3, 0.3f), *panel));

    // The new dictation, and the kept one sent again once the identity could be read.
    std::vector<StoredRecord> records;
    EXPECT_TRUE(eventually(
        [&] {
            records = home.records();
            return records.size() == 2 && std::all_of(records.begin(), records.end(), [](const StoredRecord& r) {
                       return r.groqStatus == 2 && r.displayText == "Heard by the service.";
                   });
        },
        60s))
        << home.log();
    std::set<std::string> bearers;
    for (const auto& request : home.service.requests()) {
        if (request.path == "/v1/proxy/groq") {
            bearers.insert(request.headers.value("Authorization").value_or(""));
        }
    }
    ASSERT_EQ(bearers.size(), 1u) << "every transcription under the one identity";
    EXPECT_EQ(bearers.begin()->size(), std::string("Bearer ").size() + 36) << *bearers.begin();
}

INSTANTIATE_TEST_SUITE_P(DictationFailureEndToEndTest, KeyringUnlockEndToEndTest,
                         ::testing::Values(KeyringCase{"AnnouncedUnlock", false, false},
                                           KeyringCase{"DaemonStartedAgainWhileLocked", false, true},
                                           KeyringCase{"SilentKeyringNoticedAtThePress", true, false}),
                         [](const ::testing::TestParamInfo<KeyringCase>& info) {
                             return std::string(info.param.name);
                         });

// The service goes away while the machine stays online: the recording is kept. Once the service is
// back, the next dictation that reaches it also brings the kept one in, and the History window,
// open all along and never touched, shows its text.
TEST(DictationFailureEndToEndTest, AKeptRecordingIsTranscribedOnceTheNextDictationReachesTheService)
{
    Microphone microphone;
    if (const auto why = unusable(microphone)) {
        GTEST_SKIP() << *why;
    }
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    ApplicationHome home;
    std::atomic<bool> serviceBack{false};
    std::atomic<int> answered{0};
    home.service.route("POST", "/v1/proxy/groq", [&](const platform::HttpTestServer::RecordedRequest&) {
        if (!serviceBack) {
            return platform::HttpTestServer::Response{.status = 503, .body = "upstream unreachable"};
        }
        // The new dictation asks first; the retry of the kept one follows it.
        const char* text = answered++ == 0 ? "the next dictation" : "words kept for later";
        return platform::HttpTestServer::Response{.headers = jsonHeaders,
                                                  .body = nlohmann::json{{"text", text}}.dump()};
    });
    for (const char* provider : desktop_test::cleanupProviders) {
        home.service.route("POST", provider, [](const platform::HttpTestServer::RecordedRequest& request) {
            return desktop_test::cleanupReply(request.body.find("words kept for later") != std::string::npos
                                                  ? "Words kept for later."
                                                  : "The next dictation.");
        });
    }
    home.start(*desktop, microphone.sound.serverString(), {desktop_test::accessibleQt});
    ASSERT_TRUE(home.ready()) << home.log();
    const pid_t pid = home.process->pid();
    const auto historyRow = [&](const std::string& text, std::chrono::seconds limit) {
        return desktop_test::askAboutWidget(*desktop, pid, "list item", false, limit, text);
    };

    const auto panel = dictate(*desktop, microphone, microphone.clip(4, 0.3f));
    ASSERT_TRUE(panel);
    ASSERT_TRUE(home.logged("recording kept as ")) << home.log();
    const auto waiting = historyRow("Not transcribed yet — waiting for the service", 60s);
    if (waiting.unavailable) {
        GTEST_SKIP() << "no accessibility bindings (scripts/setup installs gir1.2-atspi-2.0): " << *waiting.unavailable;
    }
    EXPECT_TRUE(waiting.centre) << "the kept recording's row is not in the History window";

    serviceBack = true;
    // The History row shows up as the record is stored, before the panel's 2 s of "kept"; a press
    // meanwhile would be ignored, as a user's is.
    ASSERT_TRUE(dictateOnceThePanelCloses(*desktop, microphone, microphone.clip(3, 0.3f), *panel));

    // No hourly tick, no change of the network, no new start: only the dictation that reached the
    // service brings the kept recording in.
    std::vector<StoredRecord> records;
    EXPECT_TRUE(eventually(
        [&] {
            records = home.records();
            return std::any_of(records.begin(), records.end(),
                               [](const StoredRecord& r) { return r.displayText == "Words kept for later."; });
        },
        60s))
        << home.log();
    EXPECT_EQ(records.size(), 2u);
    EXPECT_TRUE(historyRow("Words kept for later.", 30s).centre) << "the History row did not follow the record";
}

// A kill between a dictation's two writes left its recording without a record. The next start
// takes it into History as a kept recording and the first retry pass transcribes it; of the
// folder's other entries only the temporary file of a write cut short goes.
TEST(DictationFailureEndToEndTest, ARecordingAKillLeftWithoutItsRecordIsInHistoryAfterTheNextStart)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    ApplicationHome home;
    desktop_test::transcriptionAnswers(home.service, "words from before the kill");
    desktop_test::cleanupAnswers(home.service, "Words from before the kill.");
    const std::string orphan = home.keptRecording(2, false);
    const auto unfinished = home.audio() / ("." + platform::Uuid::random().uuidString() + ".wav.k3Xq9Z");
    const auto foreign = home.audio() / "notes.txt";
    testsupport::writeFile(unfinished, "RIFF and no more");
    testsupport::writeFile(foreign, "the user's own notes");

    home.start(*desktop, home.noSoundServer(), {desktop_test::accessibleQt});

    ASSERT_TRUE(home.logged("[AudioStorage] Recording " + orphan + " recovered after an interruption")) << home.log();
    std::vector<StoredRecord> records;
    EXPECT_TRUE(eventually(
        [&] {
            records = home.records();
            return records.size() == 1 && records[0].displayText == "Words from before the kill.";
        },
        appLimit))
        << home.log();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, orphan);
    EXPECT_EQ(records[0].groqStatus, 2);
    EXPECT_TRUE(std::filesystem::exists(home.recording(orphan)));
    EXPECT_FALSE(std::filesystem::exists(unfinished)) << "half a write is removed";
    EXPECT_EQ(testsupport::readFile(foreign), "the user's own notes");
    const auto row = desktop_test::askAboutWidget(*desktop, home.process->pid(), "list item", false, 30s,
                                                  "Words from before the kill.");
    if (row.unavailable) {
        GTEST_SKIP() << "no accessibility bindings (scripts/setup installs gir1.2-atspi-2.0): " << *row.unavailable;
    }
    EXPECT_TRUE(row.centre) << "the recovered recording's row is not in the History window";
}

// A kept recording in which the service hears nothing: the blank answer ends it, History says so,
// and it is never sent again, also not by the retry pass of a later start, which the second
// recording shows to have run.
TEST(DictationFailureEndToEndTest, AKeptRecordingInWhichTheServiceHearsNothingIsSentOnce)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    ApplicationHome home;
    std::atomic<bool> secondRun{false};
    home.service.route("POST", "/v1/proxy/groq", [&](const platform::HttpTestServer::RecordedRequest&) {
        const char* text = secondRun ? "the second recording" : "";
        return platform::HttpTestServer::Response{.headers = jsonHeaders,
                                                  .body = nlohmann::json{{"text", text}}.dump()};
    });
    desktop_test::cleanupAnswers(home.service, "The second recording.");
    const auto transcriptions = [&] {
        const auto requests = home.service.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const auto& request) { return request.path == "/v1/proxy/groq"; });
    };
    const std::string unheard = home.keptRecording(2, true);

    home.start(*desktop, home.noSoundServer());
    std::vector<StoredRecord> records;
    EXPECT_TRUE(eventually(
        [&] {
            records = home.records();
            return records.size() == 1 && records[0].groqStatus != 0;
        },
        appLimit))
        << home.log();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].groqStatus, 4) << "a blank answer is final";
    EXPECT_EQ(transcriptions(), 1);
    home.quit();

    secondRun = true;
    const std::string second = home.keptRecording(2, true);
    home.start(*desktop, home.noSoundServer(), {desktop_test::accessibleQt});
    const auto byId = [&](const std::string& id) {
        return std::find_if(records.begin(), records.end(), [&](const StoredRecord& r) { return r.id == id; });
    };
    EXPECT_TRUE(eventually(
        [&] {
            records = home.records();
            return byId(second) != records.end() && byId(second)->displayText == "The second recording.";
        },
        appLimit))
        << home.log();
    EXPECT_EQ(transcriptions(), 2) << "the recording in which nothing was heard was sent again";
    ASSERT_NE(byId(unheard), records.end());
    EXPECT_EQ(byId(unheard)->groqStatus, 4);
    EXPECT_EQ(byId(unheard)->displayText, "");
    EXPECT_TRUE(std::filesystem::exists(home.recording(unheard))) << "the recording is kept";
    const auto row = desktop_test::askAboutWidget(*desktop, home.process->pid(), "list item", false, 30s,
                                                  "Nothing was heard in this recording");
    if (row.unavailable) {
        GTEST_SKIP() << "no accessibility bindings (scripts/setup installs gir1.2-atspi-2.0): " << *row.unavailable;
    }
    ASSERT_TRUE(row.centre) << "History does not say that nothing was heard";
    // Its detail does not promise an upload that never comes.
    desktop_test::Screen(desktop->display()).clickAt(row.centre->x, row.centre->y);
    const auto sync = desktop_test::askAboutWidget(*desktop, home.process->pid(), "label", false, 30s,
                                                   std::string(tarnwell::RecordPresentation::neverUploadedText));
    EXPECT_TRUE(sync.centre) << "the detail does not say that the record is never uploaded";
}

// A clipboard manager as the freedesktop convention has it: it owns CLIPBOARD_MANAGER and, asked
// to SAVE_TARGETS, reads the clipboard's text before it answers.
class SavingClipboardManager {
public:
    explicit SavingClipboardManager(const std::string& display)
        : reader_(display, desktop_test::ClipboardApplication::Kind::background),
          owner_(display, "CLIPBOARD_MANAGER", [this](Display* connection, const XSelectionRequestEvent& request) {
              if (request.target == XInternAtom(connection, "SAVE_TARGETS", False) && !asked_.exchange(true)) {
                  const auto text = reader_.fetch("UTF8_STRING");
                  saved_.set_value(text ? std::string(text->begin(), text->end()) : std::string());
                  desktop_test::SelectionOwner::reply(connection, request, request.property);
              }
          })
    {
    }

    // The clipboard's text as the manager saved it when asked; none when it was not asked in time.
    std::optional<std::string> saved()
    {
        auto future = saved_.get_future();
        if (future.wait_for(appLimit) != std::future_status::ready) {
            return std::nullopt;
        }
        return future.get();
    }

private:
    desktop_test::ClipboardApplication reader_;
    std::atomic<bool> asked_{false};
    std::promise<std::string> saved_;
    desktop_test::SelectionOwner owner_; // last: its thread uses the members above
};

// How the application is ended while a dictation waits for the service.
enum class Ending { ctrlQ, terminate, displayGone };

// Ends the application of `home` as `ending` says.
void end(Ending ending, desktop_test::DesktopSession& desktop, ApplicationHome& home)
{
    switch (ending) {
    case Ending::ctrlQ: {
        desktop_test::Screen screen(desktop.display());
        const auto main = screen.waitFor([](const desktop_test::AppWindow& w) { return desktop_test::titled(w, "History"); });
        ASSERT_TRUE(main && screen.waitForActive(*main, 15s)) << "the main window does not have the keyboard";
        screen.chord({"Control_L", "q"});
        return;
    }
    case Ending::terminate:
        home.process->signal(SIGTERM);
        return;
    case Ending::displayGone:
        desktop.endDisplay();
        return;
    }
}

// However the application ends while a dictation waits for the service (its transcription request
// held unanswered), the dictation is kept as a recording, as a failing service's is, and a later run
// transcribes it once the service answers. The end is orderly: a quit or a signal hands the clipboard
// the application owns to the clipboard manager and exits with status 0; the X server's going
// leaves one line in the log and a failure status, not a signal's. The test process holds no X
// connection of its own when the display goes, as Xlib would end it.
TEST(DictationFailureEndToEndTest, ADictationWaitingForTheServiceIsKeptHoweverTheApplicationEnds)
{
    Microphone microphone;
    if (const auto why = unusable(microphone)) {
        GTEST_SKIP() << *why;
    }
    const struct {
        const char* name;
        Ending ending;
    } endings[] = {
        {"Ctrl+Q", Ending::ctrlQ},
        {"SIGTERM, as a session's end sends", Ending::terminate},
        {"the X server going away", Ending::displayGone},
    };
    for (const auto& row : endings) {
        SCOPED_TRACE(row.name);
        TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
        ApplicationHome home;
        // The first dictation is answered at once; the next waits until the service is back.
        std::atomic<int> transcriptions{0};
        std::atomic<bool> serviceBack{false};
        const auto held = std::make_shared<platform::HttpTestServer::Gate>();
        home.service.route("POST", "/v1/proxy/groq", [&](const platform::HttpTestServer::RecordedRequest&) {
            platform::HttpTestServer::Response answer{.headers = jsonHeaders, .body = R"({"text": "words kept"})"};
            if (++transcriptions > 1 && !serviceBack) {
                answer.holdUntil = held;
            }
            return answer;
        });
        desktop_test::cleanupAnswers(home.service, "Words kept.");
        // Qt's GUI library leaks an allocation of its own on the way of a key it takes as a shortcut
        // (without this end as with it), which the leak check would turn into a failure status.
        const std::vector<std::string> keyLeakUnchecked = {"ASAN_OPTIONS=detect_leaks=0:strict_init_order=1"};
        home.start(*desktop, microphone.sound.serverString(),
                   row.ending == Ending::ctrlQ ? keyLeakUnchecked : std::vector<std::string>{});
        ASSERT_TRUE(home.ready()) << home.log();

        // The first dictation leaves its text on the clipboard, which held nothing before.
        const auto panel = dictate(*desktop, microphone, microphone.clip(3, 0.3f));
        ASSERT_TRUE(panel);
        ASSERT_TRUE(eventually([&] { return home.records().size() == 1; }, appLimit)) << home.log();
        ASSERT_TRUE(eventually([&] { return clipboardOwned(*desktop); }, appLimit)) << "the text is on the clipboard";
        std::optional<SavingClipboardManager> manager;
        if (row.ending != Ending::displayGone) {
            manager.emplace(desktop->display());
        }
        ASSERT_TRUE(dictateOnceThePanelCloses(*desktop, microphone, microphone.clip(3, 0.3f), *panel));
        ASSERT_TRUE(eventually([&] { return transcriptions >= 2; }, appLimit)) << "the dictation waits for the service";

        ASSERT_NO_FATAL_FAILURE(end(row.ending, *desktop, home));
        const auto status = home.process->waitForStatus(appLimit);
        ASSERT_TRUE(status) << "the application did not end";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << home.log();
        const std::string log = home.log();
        if (row.ending == Ending::displayGone) {
            EXPECT_NE(WEXITSTATUS(*status), 0);
            const std::string line = "[App] The X display went away";
            const auto first = log.find(line);
            EXPECT_NE(first, std::string::npos) << log;
            EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "said once";
        } else {
            EXPECT_EQ(WEXITSTATUS(*status), 0) << log;
            EXPECT_EQ(manager->saved(), "Words kept.") << "the clipboard went to the clipboard manager";
        }
        const std::string kept = "[Dictation] Not transcribed (the application is ending) — recording kept as ";
        const auto keptAt = log.find(kept);
        ASSERT_NE(keptAt, std::string::npos) << log;
        const std::string id = log.substr(keptAt + kept.size(), 36);
        auto records = home.records();
        ASSERT_EQ(records.size(), 2u);
        const auto keptRecord = std::ranges::find(records, id, &StoredRecord::id);
        ASSERT_NE(keptRecord, records.end());
        EXPECT_EQ(keptRecord->groqStatus, 0);
        EXPECT_GT(testsupport::readFile(home.recording(id)).size(), std::size_t{44 + 4801 * 2});

        // The service is back by the next run, on a new display where the old one went.
        manager.reset();
        if (row.ending == Ending::displayGone) {
            desktop.reset();
            desktop = desktop_test::DesktopSession::start({.windowManager = true, .sessionBus = true}, desktopWhyNot);
            ASSERT_TRUE(desktop) << desktopWhyNot;
        }
        serviceBack = true;
        held->open();
        home.start(*desktop, microphone.sound.serverString());
        EXPECT_TRUE(eventually(
            [&] {
                records = home.records();
                const auto found = std::ranges::find(records, id, &StoredRecord::id);
                return found != records.end() && found->displayText == "Words kept." && found->groqStatus == 2;
            },
            appLimit))
            << home.log();
        home.quit();
    }
}

} // namespace
