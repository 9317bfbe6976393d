#include "Platform/Audio/PulseAudioMicrophoneAuthorization.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TestSupport/PulseAudioTestServer.hpp"

#include <gtest/gtest.h>

namespace platform::testing {
namespace {

using Status = MicrophoneAuthorization::Status;

// The microphone as a real sound server grants it: the paused probe stream on the default source
// opens, a server with nothing to capture refuses the stream (denied), and no server at all is
// not determined.
TEST(PulseAudioMicrophoneAuthorizationTest, TheSoundServerDecidesTheState)
{
    PulseAudioTestServer server({
        "module-null-sink sink_name=vsink rate=16000 channels=1 channel_map=mono",
        "module-remap-source master=vsink.monitor source_name=vmic channels=1 channel_map=mono",
    });
    if (server.skipReason()) GTEST_SKIP() << *server.skipReason();
    ASSERT_EQ(server.pactl({"set-default-source", "vmic"}), 0);
    PulseAudioTestServer empty({});
    if (empty.skipReason()) GTEST_SKIP() << *empty.skipReason();

    // One client connection at a time: libpulse's main loops share state that ThreadSanitizer cannot see.
    {
        PulseAudioMicrophoneAuthorization refused(std::make_shared<PulseAudioConnection>(empty.serverString()),
                                                  ThreadPool::shared());
        EXPECT_EQ(refused.status(), Status::denied);
    }
    PulseAudioMicrophoneAuthorization open(std::make_shared<PulseAudioConnection>(server.serverString()),
                                           ThreadPool::shared());
    EXPECT_EQ(open.status(), Status::authorized);

    // The request has no prompt to show: it answers from the same probe, off the caller's executor.
    ManualClock clock;
    ManualExecutor main;
    auto asked = spawn(main, open.requestAccess(), clock);
    main.runUntil([&] { return asked.isDone(); });
    EXPECT_TRUE(asked.get());

    server.stop();
    EXPECT_EQ(open.status(), Status::notDetermined);
}

} // namespace
} // namespace platform::testing
