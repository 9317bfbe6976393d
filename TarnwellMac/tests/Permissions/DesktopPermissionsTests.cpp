#include "TarnwellMac/UI/Settings/PermissionsChecker.hpp"

#include "Platform/Audio/PulseAudioMicrophoneAuthorization.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TestSupport/PulseAudioTestServer.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"

#include <gtest/gtest.h>

// Last: they bring Xlib, whose macros (Status, ...) clash with the headers above.
#include "Platform/Accessibility/AtspiAccessibility.hpp"
#include "Platform/AppKit/X11KeyEventMonitor.hpp"
#include "Platform/AppKit/X11KeyEventPoster.hpp"
#include "TestSupport/Desktop/DesktopSession.hpp"

namespace tarnwell::test {
namespace {

struct NoSettings final : platform::SystemSettings {
    bool openURL(std::string_view) override { return false; }
};

// The checker over the real probes: a private sound server, Xvfb with its key extensions, and a
// session bus with the accessibility bus behind it. One test: libatspi stays bound to the first
// accessibility bus it meets.
TEST(DesktopPermissionsTest, OnAWorkingDesktopAllThreeAreGrantedAndALostSoundServerReadsUnavailable)
{
    if (!desktop_test::executableExists("/usr/libexec/at-spi-bus-launcher")) {
        GTEST_SKIP() << "at-spi2-core is not installed (scripts/setup installs it)";
    }
    platform::testing::PulseAudioTestServer sound(
        {"module-null-sink sink_name=vsink rate=16000 channels=1 channel_map=mono",
         "module-remap-source master=vsink.monitor source_name=vmic channels=1 channel_map=mono"});
    if (sound.skipReason()) {
        GTEST_SKIP() << *sound.skipReason();
    }
    TARNWELL_START_DESKTOP(desktop, {.windowManager = false, .sessionBus = true});
    platform::ManualClock clock;
    platform::ManualExecutor main;
    platform::NotificationCenter center;
    platform::PulseAudioMicrophoneAuthorization microphone(
        std::make_shared<platform::PulseAudioConnection>(sound.serverString()), platform::ThreadPool::shared());
    platform::AtspiAccessibility accessibility(std::chrono::seconds(5));
    platform::X11KeyEventPoster keys(desktop->display());
    platform::X11KeyEventMonitor monitor(desktop->display());
    NoSettings settings;

    const auto checker = PermissionsChecker::make({.mainExecutor = main,
                                                   .clock = clock,
                                                   .notifications = center,
                                                   .microphone = microphone,
                                                   .accessibility = accessibility,
                                                   .keyPoster = keys,
                                                   .keyMonitor = monitor,
                                                   .settings = settings});

    // The sound server and the accessibility bus are asked off this thread; their answers land on
    // the main executor.
    main.runUntil([&] {
        return checker->microphoneStatus.get() != PermissionStatus::notDetermined &&
               checker->accessibilityStatus.get() != PermissionStatus::notKnownYet;
    });
    EXPECT_EQ(checker->microphoneStatus.get(), PermissionStatus::granted);
    EXPECT_EQ(checker->accessibilityStatus.get(), PermissionStatus::granted);
    EXPECT_EQ(checker->inputMonitoringStatus.get(), PermissionStatus::granted);
    EXPECT_FALSE(checker->anyMissing());

    sound.stop();
    center.post(std::string(AppNotifications::applicationDidBecomeActive));
    main.runUntil([&] { return checker->microphoneStatus.get() != PermissionStatus::granted; });
    EXPECT_EQ(checker->microphoneStatus.get(), PermissionStatus::unavailable) << "no server is no refusal";
    EXPECT_TRUE(checker->anyMissing());
}

} // namespace
} // namespace tarnwell::test
