#pragma once

#include "TarnwellMac/UI/Settings/PermissionsChecker.hpp"

#include "Platform/AppKit/InMemoryKeyEventMonitor.hpp"
#include "Platform/Audio/ScriptedMicrophoneAuthorization.hpp"
#include "Platform/AppKit/RecordingKeyEventPoster.hpp"
#include "Platform/Accessibility/InMemoryAccessibility.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"

#include <optional>
#include <string>
#include <vector>

// A permissions checker over fakes of the desktop's probes: a scripted microphone, an in-memory
// accessibility bus, key poster and key monitor, and recorded settings links.
namespace tarnwell::test {

using MicStatus = platform::MicrophoneAuthorization::Status;

struct RecordingSettings final : platform::SystemSettings {
    std::vector<std::string> opened;
    bool openURL(std::string_view url) override
    {
        opened.emplace_back(url);
        return true;
    }
};

struct CheckerFixture {
    platform::ManualClock clock;
    platform::ManualExecutor main;
    platform::NotificationCenter center;
    platform::ScriptedMicrophoneAuthorization microphone;
    platform::InMemoryAccessibility accessibility;
    platform::RecordingKeyEventPoster keys;
    platform::InMemoryKeyEventMonitor monitor;
    RecordingSettings settings;

    CheckerFixture()
    {
        accessibility.trusted = true;
        keys.permitted = true;
    }
    // Lets the microphone re-checks still queued run (and find their checker gone) before the fakes
    // they ask go.
    ~CheckerFixture() { main.runUntilIdle(); }
    std::shared_ptr<PermissionsChecker> make()
    {
        return PermissionsChecker::make({.mainExecutor = main,
                                         .clock = clock,
                                         .notifications = center,
                                         .microphone = microphone,
                                         .accessibility = accessibility,
                                         .keyPoster = keys,
                                         .keyMonitor = monitor,
                                         .settings = settings});
    }
    void activate()
    {
        center.post(std::string(AppNotifications::applicationDidBecomeActive));
        main.runUntilIdle();
    }
};

} // namespace tarnwell::test
