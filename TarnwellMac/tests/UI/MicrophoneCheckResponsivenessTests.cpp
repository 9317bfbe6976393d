// Presses of the hotkey on the real Qt main loop with the application's recorder and a private
// PulseAudio. While the sound server hangs, the microphone check reads the state last known and
// the recorder's start waits off the main thread, so the window keeps answering; the press ends
// with the capture's error. While every worker of the blocking pool is busy, a press still
// reaches listening.
#include "OffscreenApplication.hpp"
#include "TarnwellMac/tests/App/DictationFixture.hpp"

#include "Platform/Audio/PulseAudioMicrophoneAuthorization.hpp"
#include "Platform/Qt/QtMainExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellMac/Main/DesktopRecorder.hpp"
#include "TestSupport/Desktop/ScriptedDictation.hpp"
#include "TestSupport/HeldPool.hpp"
#include "TestSupport/PulseAudioTestServer.hpp"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>

namespace tarnwell::test {
namespace {

// How soon an event queued behind the press must be handled for the window to count as answering.
constexpr std::chrono::milliseconds answeringLimit{100};

// The dictation controller over a private PulseAudio, with the application's own recorder, on the
// real Qt main loop, once it has recorded once: a later press sets capture up again, as most
// presses of a run do. `skipReason` says why the machine cannot run it.
struct PulseAudioDictation {
    QApplication& qt = offscreenApplication();
    platform::testing::PulseAudioTestServer sound{desktop_test::microphoneModules};
    // One connection for the check and the capture, as in the application.
    std::shared_ptr<platform::PulseAudioConnection> connection =
        std::make_shared<platform::PulseAudioConnection>(sound.serverString());
    platform::PulseAudioMicrophoneAuthorization microphone{connection, platform::ThreadPool::shared()};
    platform::QtMainExecutor& main = platform::QtMainExecutor::open(qt);
    platform::Clock& clock = platform::SystemClock::shared();
    platform::TemporaryDirectory root;
    platform::UserDefaults defaults{root.path() / "defaults", "standard"};
    platform::NotificationCenter center;
    InMemoryDesktop desktop{defaults, main, clock};
    std::shared_ptr<DictationManager> manager = DictationManager::make(desktop.environment(
        main, platform::ThreadPool::shared(), clock, defaults, center, [] { return true; }, nullptr, &microphone));
    platform::KeyboardShortcut hotkey;
    std::optional<std::string> skipReason = sound.skipReason();

    PulseAudioDictation()
    {
        if (skipReason) {
            return;
        }
        if (sound.pactl({"set-default-source", "vmic"}) != 0) {
            skipReason = "pactl could not choose the test microphone";
            return;
        }
        manager->setupShortcut();
        manager->configureRecording(makeDesktopRecorder(connection, main), nullptr);
        hotkey = desktop.hotkeys.shortcut(dictationHotkey);
    }
    // Nothing queued for the controller runs after the test's objects are gone.
    ~PulseAudioDictation()
    {
        main.close();
        sound.resume();
    }
    PulseAudioDictation(const PulseAudioDictation&) = delete;
    PulseAudioDictation& operator=(const PulseAudioDictation&) = delete;

    bool shows(const DictationHUDState& state, std::chrono::seconds limit)
    {
        return processUntil([&] { return manager->hudState.get() == state; }, limit);
    }
    // One short push, as the first of a run: the engine is set up and running afterwards.
    bool recordOnce()
    {
        desktop.grabber.push(hotkey);
        const bool listened = shows(DictationHUDState::listening(), std::chrono::seconds(10));
        desktop.grabber.release(hotkey);
        return listened && shows(DictationHUDState::hidden(), std::chrono::seconds(10));
    }
};

TEST(MicrophoneCheckTest, APressWhileTheSoundServerHangsLeavesTheWindowAnswering)
{
    PulseAudioDictation f;
    if (f.skipReason) {
        GTEST_SKIP() << *f.skipReason;
    }
    // The application asked once, while the server still answered.
    auto asked = platform::spawn(f.main, f.microphone.refresh(), f.clock);
    ASSERT_TRUE(processUntil([&] { return asked.isDone(); }, std::chrono::seconds(10)));
    ASSERT_EQ(asked.get(), platform::MicrophoneAuthorization::Status::authorized);
    ASSERT_TRUE(f.recordOnce());

    // Runs `probe` behind a push's work: queued twice, since the key-down hops to the main
    // executor and then starts its task there.
    const auto behindThePush = [&f](std::function<void()> probe) {
        QMetaObject::invokeMethod(
            &f.qt, [&f, probe] { QMetaObject::invokeMethod(&f.qt, probe, Qt::QueuedConnection); },
            Qt::QueuedConnection);
    };

    f.sound.freeze();
    f.desktop.grabber.push(f.hotkey);
    QElapsedTimer sincePress;
    sincePress.start();
    qint64 handledAfter = -1;
    behindThePush([&] { handledAfter = sincePress.elapsed(); });
    ASSERT_TRUE(processUntil([&] { return handledAfter >= 0; }, std::chrono::seconds(30)));

    EXPECT_LT(handledAfter, answeringLimit.count()) << "the window stood still behind the press";
    // Let go and pushed again while the first push's capture still waits: no panel may say it
    // listens, since nothing records.
    f.desktop.grabber.release(f.hotkey);
    f.desktop.grabber.push(f.hotkey);
    bool pushedAgain = false;
    behindThePush([&] { pushedAgain = true; });
    ASSERT_TRUE(processUntil([&] { return pushedAgain; }, std::chrono::seconds(10)));
    EXPECT_EQ(f.manager->hudState.get(), DictationHUDState::hidden());
    // The capture gives up once the server has not answered within its bound, and says why.
    ASSERT_TRUE(processUntil([&] { return f.manager->hudState.get().kind == DictationHUDState::Case::error; },
                             std::chrono::seconds(60)));
    EXPECT_EQ(f.manager->hudState.get(), DictationHUDState::error("Mic error: PulseAudio: Timeout"));
    f.desktop.grabber.release(f.hotkey);
    EXPECT_TRUE(processUntil([&] { return f.manager->hudState.get() == DictationHUDState::hidden(); },
                             std::chrono::seconds(10)));
}

// Every worker of the blocking pool held, as uncancelled transfers and keyring calls can hold them
// for minutes: a press still reaches listening, since capture starts on an executor of its own.
TEST(MicrophoneCheckTest, APressReachesListeningWhileEveryWorkerOfTheBlockingPoolIsHeld)
{
    PulseAudioDictation f;
    if (f.skipReason) {
        GTEST_SKIP() << *f.skipReason;
    }
    ASSERT_TRUE(f.recordOnce());

    const testsupport::HeldPool held(platform::ThreadPool::shared());
    f.desktop.grabber.push(f.hotkey);
    EXPECT_TRUE(f.shows(DictationHUDState::listening(), std::chrono::seconds(10)))
        << "the press waited behind the blocking pool; the panel shows " << to_string(f.manager->hudState.get().kind);
    f.desktop.grabber.release(f.hotkey);
    EXPECT_TRUE(processUntil([&] { return !f.manager->hudState.get().isRecording(); }, std::chrono::seconds(10)));
}

} // namespace
} // namespace tarnwell::test
