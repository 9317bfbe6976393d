#include "Platform/Audio/PulseAudioMicrophoneAuthorization.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "PulseAudioTestServer.hpp"

#include <gtest/gtest.h>

namespace platform::testing {
namespace {

using Status = MicrophoneAuthorization::Status;

// The microphone as a real sound server grants it: the paused probe stream on the default source
// opens, a server that refuses the client reads as denied, and no server as not determined.
TEST(PulseAudioMicrophoneAuthorizationTest, TheSoundServerDecidesTheState)
{
    const TemporaryDirectory guarded("pulse-guarded");
    const std::string guardedSocket = (guarded.path() / "socket").string();
    PulseAudioTestServer server({
        "module-null-sink sink_name=vsink rate=16000 channels=1 channel_map=mono",
        "module-remap-source master=vsink.monitor source_name=vmic channels=1 channel_map=mono",
        // A second door to the same server that only opens to clients holding its cookie.
        "module-native-protocol-unix socket=" + guardedSocket +
            " auth-anonymous=0 auth-cookie-enabled=1 auth-cookie=" + (guarded.path() / "cookie").string(),
    });
    if (server.skipReason()) GTEST_SKIP() << *server.skipReason();
    ASSERT_EQ(server.pactl({"set-default-source", "vmic"}), 0);

    PulseAudioMicrophoneAuthorization open(std::make_shared<PulseAudioConnection>(server.serverString()),
                                           ThreadPool::shared());
    EXPECT_EQ(open.status(), Status::authorized);

    PulseAudioMicrophoneAuthorization refused(
        std::make_shared<PulseAudioConnection>("unix:" + guardedSocket), ThreadPool::shared());
    EXPECT_EQ(refused.status(), Status::denied);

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
