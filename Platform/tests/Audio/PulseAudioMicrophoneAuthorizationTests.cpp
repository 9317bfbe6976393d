#include "Platform/Audio/PulseAudioMicrophoneAuthorization.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TestSupport/Desktop/ScriptedDictation.hpp"
#include "TestSupport/PulseAudioTestServer.hpp"

#include <gtest/gtest.h>

namespace platform::testing {
namespace {

using Status = MicrophoneAuthorization::Status;

// Refreshes `microphone` from a main executor of the test's own and returns the answer.
Status refreshed(MicrophoneAuthorization& microphone)
{
    ManualClock clock;
    ManualExecutor main;
    auto asking = spawn(main, microphone.refresh(), clock);
    main.runUntil([&] { return asking.isDone(); });
    return asking.get();
}

// The microphone as a real sound server grants it: the paused probe stream on the default source
// opens, a server with nothing to capture refuses the stream (denied), and no server at all is
// unavailable, which says nothing of access. status() is what the last refresh found.
TEST(PulseAudioMicrophoneAuthorizationTest, TheSoundServerDecidesTheState)
{
    PulseAudioTestServer server(desktop_test::microphoneModules);
    if (server.skipReason()) GTEST_SKIP() << *server.skipReason();
    ASSERT_EQ(server.pactl({"set-default-source", "vmic"}), 0);
    PulseAudioTestServer empty({});
    if (empty.skipReason()) GTEST_SKIP() << *empty.skipReason();

    // One client connection at a time: libpulse's main loops share state that ThreadSanitizer cannot see.
    {
        PulseAudioMicrophoneAuthorization refused(std::make_shared<PulseAudioConnection>(empty.serverString()),
                                                  ThreadPool::shared());
        EXPECT_EQ(refused.status(), Status::notDetermined) << "nothing asked yet";
        EXPECT_EQ(refreshed(refused), Status::denied);
        EXPECT_EQ(refused.status(), Status::denied);
    }
    PulseAudioMicrophoneAuthorization open(std::make_shared<PulseAudioConnection>(server.serverString()),
                                           ThreadPool::shared());
    EXPECT_EQ(refreshed(open), Status::authorized);

    // The request has no prompt to show: it answers from the same probe, off the caller's executor.
    ManualClock clock;
    ManualExecutor main;
    auto asked = spawn(main, open.requestAccess(), clock);
    main.runUntil([&] { return asked.isDone(); });
    EXPECT_TRUE(asked.get());

    server.stop();
    EXPECT_EQ(open.status(), Status::authorized) << "known until asked again";
    EXPECT_EQ(refreshed(open), Status::unavailable);
    EXPECT_EQ(open.status(), Status::unavailable);
}

// A hung server (stopped with SIGSTOP) answers nobody: the state is still read at once while a
// refresh waits on the pool, and the refresh ends, unavailable, once the probe gives up; once the
// server runs again, the next refresh finds access.
TEST(PulseAudioMicrophoneAuthorizationTest, AHungServerNeverHoldsTheCaller)
{
    PulseAudioTestServer server(desktop_test::microphoneModules);
    if (server.skipReason()) GTEST_SKIP() << *server.skipReason();
    ASSERT_EQ(server.pactl({"set-default-source", "vmic"}), 0);
    PulseAudioMicrophoneAuthorization microphone(std::make_shared<PulseAudioConnection>(server.serverString()),
                                                 ThreadPool::shared());
    ASSERT_EQ(refreshed(microphone), Status::authorized);

    server.freeze();
    ManualClock clock;
    ManualExecutor main;
    auto asking = spawn(main, microphone.refresh(), clock);
    main.runUntilIdle();
    EXPECT_FALSE(asking.isDone()) << "the server cannot have answered";
    EXPECT_EQ(microphone.status(), Status::authorized) << "read without waiting";
    main.runUntil([&] { return asking.isDone(); });
    EXPECT_EQ(asking.get(), Status::unavailable);
    server.resume();
    EXPECT_EQ(refreshed(microphone), Status::authorized);
}

} // namespace
} // namespace platform::testing
