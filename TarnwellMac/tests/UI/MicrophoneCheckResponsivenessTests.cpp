// A press of the hotkey while the sound server hangs, on the real Qt main loop: the microphone
// check reads the state last known and the recorder's start waits on the pool, so the window
// keeps answering; the press ends with the capture's error.
#include "OffscreenApplication.hpp"
#include "TarnwellMac/tests/App/DictationFixture.hpp"

#include "Platform/Audio/PulseAudioHardware.hpp"
#include "Platform/Audio/PulseAudioInputEngine.hpp"
#include "Platform/Audio/PulseAudioMicrophoneAuthorization.hpp"
#include "Platform/Qt/QtMainExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TestSupport/Desktop/ScriptedDictation.hpp"
#include "TestSupport/PulseAudioTestServer.hpp"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>

namespace tarnwell::test {
namespace {

// How soon an event queued behind the press must be handled for the window to count as answering.
constexpr std::chrono::milliseconds answeringLimit{100};

TEST(MicrophoneCheckTest, APressWhileTheSoundServerHangsLeavesTheWindowAnswering)
{
    QApplication& qt = offscreenApplication();
    platform::testing::PulseAudioTestServer sound(desktop_test::microphoneModules);
    if (sound.skipReason()) {
        GTEST_SKIP() << *sound.skipReason();
    }
    ASSERT_EQ(sound.pactl({"set-default-source", "vmic"}), 0);
    // One connection for the check and the capture, as in the application.
    const auto connection = std::make_shared<platform::PulseAudioConnection>(sound.serverString());
    platform::PulseAudioMicrophoneAuthorization microphone(connection, platform::ThreadPool::shared());
    platform::QtMainExecutor& main = platform::QtMainExecutor::open(qt);
    platform::Clock& clock = platform::SystemClock::shared();
    platform::TemporaryDirectory root;
    platform::UserDefaults defaults{root.path() / "defaults", "standard"};
    platform::NotificationCenter center;
    InMemoryDesktop desktop(defaults, main, clock);
    const auto manager = DictationManager::make(desktop.environment(
        main, platform::ThreadPool::shared(), clock, defaults, center, [] { return true; }, nullptr, &microphone));
    manager->setupShortcut();
    const auto recorder =
        AudioRecorder::make({.engine = std::make_unique<platform::PulseAudioInputEngine>(connection, center),
                             .hardware = std::make_shared<platform::PulseAudioHardware>(connection),
                             .clock = clock,
                             .mainExecutor = main,
                             .blockingPool = platform::ThreadPool::shared(),
                             .notificationCenter = center});
    manager->configureRecording(recorder, nullptr);
    // The application asked once, while the server still answered.
    auto asked = platform::spawn(main, microphone.refresh(), clock);
    ASSERT_TRUE(processUntil([&] { return asked.isDone(); }, std::chrono::seconds(10)));
    ASSERT_EQ(asked.get(), platform::MicrophoneAuthorization::Status::authorized);
    // And recorded once: a later press sets capture up again, as most presses of a run do.
    const platform::KeyboardShortcut hotkey = desktop.hotkeys.shortcut(dictationHotkey);
    desktop.grabber.push(hotkey);
    ASSERT_TRUE(processUntil([&] { return manager->hudState.get() == DictationHUDState::listening(); },
                             std::chrono::seconds(10)));
    desktop.grabber.release(hotkey);
    ASSERT_TRUE(processUntil([&] { return manager->hudState.get() == DictationHUDState::hidden(); },
                             std::chrono::seconds(10)));

    // Runs `probe` behind a push's work: queued twice, since the key-down hops to the main
    // executor and then starts its task there.
    const auto behindThePush = [&qt](std::function<void()> probe) {
        QMetaObject::invokeMethod(
            &qt, [&qt, probe] { QMetaObject::invokeMethod(&qt, probe, Qt::QueuedConnection); }, Qt::QueuedConnection);
    };

    sound.freeze();
    desktop.grabber.push(hotkey);
    QElapsedTimer sincePress;
    sincePress.start();
    qint64 handledAfter = -1;
    behindThePush([&] { handledAfter = sincePress.elapsed(); });
    ASSERT_TRUE(processUntil([&] { return handledAfter >= 0; }, std::chrono::seconds(30)));

    EXPECT_LT(handledAfter, answeringLimit.count()) << "the window stood still behind the press";
    // Let go and pushed again while the first push's capture still waits: no panel may say it
    // listens, since nothing records.
    desktop.grabber.release(hotkey);
    desktop.grabber.push(hotkey);
    bool pushedAgain = false;
    behindThePush([&] { pushedAgain = true; });
    ASSERT_TRUE(processUntil([&] { return pushedAgain; }, std::chrono::seconds(10)));
    EXPECT_EQ(manager->hudState.get(), DictationHUDState::hidden());
    // The capture gives up once the server has not answered within its bound, and says why.
    ASSERT_TRUE(processUntil([&] { return manager->hudState.get().kind == DictationHUDState::Case::error; },
                             std::chrono::seconds(60)));
    EXPECT_EQ(manager->hudState.get(), DictationHUDState::error("Mic error: PulseAudio: Timeout"));
    desktop.grabber.release(hotkey);
    EXPECT_TRUE(processUntil([&] { return manager->hudState.get() == DictationHUDState::hidden(); },
                             std::chrono::seconds(10)));
    // Nothing queued for the controller runs after the test's objects are gone.
    main.close();
    sound.resume();
}

} // namespace
} // namespace tarnwell::test
