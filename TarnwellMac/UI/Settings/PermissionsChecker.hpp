#pragma once

#include "Platform/AppKit/KeyEventMonitor.hpp"
#include "Platform/AppKit/KeyEventPoster.hpp"
#include "Platform/AppKit/SystemSettings.hpp"
#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Audio/MicrophoneAuthorization.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/TaskHandle.hpp"
#include "Platform/Runtime/TaskScope.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellMac/UI/Settings/PermissionStatus.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace tarnwell {

// Reads the three permissions the application needs from the desktop, publishes them, reads them
// again whenever the application becomes active, asks for the microphone, and opens each
// permission's settings. On Linux: the microphone is granted when the sound server lets a capture
// stream open; accessibility when the accessibility bus answers and synthetic keystrokes can be
// posted (a bus that did not answer within its bound reads as such, never as a refusal); input
// monitoring when a key-press observer can be installed. The sound server and the
// accessibility bus are asked off the main thread: their answers are published as they come.
// Lives on the main executor. Its questions end with it: one still waiting for its answer is
// cancelled, and its frame gone, before the checker's fields go.
class PermissionsChecker final : public std::enable_shared_from_this<PermissionsChecker> {
    struct Token {};

public:
    static constexpr std::string_view microphoneSettingsURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
    static constexpr std::string_view accessibilitySettingsURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    static constexpr std::string_view inputMonitoringSettingsURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";

    struct Environment {
        platform::Executor& mainExecutor;
        platform::Clock& clock;
        platform::NotificationCenter& notifications;
        platform::MicrophoneAuthorization& microphone;
        platform::Accessibility& accessibility;
        platform::KeyEventPoster& keyPoster;
        platform::KeyEventMonitor& keyMonitor;
        platform::SystemSettings& settings;
    };

    // Reads the three states once, then re-reads them on every activation of the application for
    // as long as the checker lives.
    static std::shared_ptr<PermissionsChecker> make(Environment environment);
    PermissionsChecker(Token, Environment environment);

    platform::Published<PermissionStatus> microphoneStatus{PermissionStatus::notDetermined};
    platform::Published<PermissionStatus> accessibilityStatus{PermissionStatus::notKnownYet};
    platform::Published<PermissionStatus> inputMonitoringStatus{PermissionStatus::notDetermined};
    // Set by the permissions sheet when the user closes it; the checker never reads it.
    bool userDismissedThisSession = false;

    // True unless all three are granted.
    bool anyMissing() const;

    // Reads the three states and assigns all three fields, changed or not; the microphone's and
    // accessibility's are the last ones known (accessibility's not known yet before the bus's first
    // answer), each assigned again once the sound server or the accessibility bus has been asked
    // afresh (off the main thread: a hung server or a silent bus never holds the window). Never fails.
    void recheckAll();
    // Ends once the sound server's answer to the latest re-check (or its time-out) is published.
    platform::Task<void> microphoneRefreshed();
    // Asks for the microphone; once answered, this checker reads the states again.
    void requestMicrophone();

    // The accessibility row's button: switches the desktop's accessibility support on (nothing
    // else ever does), off the main thread; once the bus has answered, publishes its answer and,
    // when accessibility is still denied, opens its settings.
    void requestAccessibility();
    // Each opens its permission's settings: the desktop's own where it has them, else a log line.
    void openMicrophoneSettings();
    void openAccessibilitySettings();
    void openInputMonitoringSettings();

    // The microphone status as the checker shows it; a value outside the four known ones reads as
    // not determined.
    static PermissionStatus fromMicrophone(platform::MicrophoneAuthorization::Status status);

private:
    static platform::Task<void> askForMicrophone(std::weak_ptr<PermissionsChecker> weak,
                                                 platform::MicrophoneAuthorization& microphone);
    static platform::Task<void> refreshMicrophone(std::weak_ptr<PermissionsChecker> weak,
                                                  platform::MicrophoneAuthorization& microphone);
    // Publishes the accessibility state once `trust` answers; then, when `settingsIfDenied` and it
    // reads denied, opens its settings (which cannot mend a bus that did not answer).
    static platform::Task<void> showAccessibility(std::weak_ptr<PermissionsChecker> weak,
                                                  platform::Task<platform::AccessibilityTrust> trust,
                                                  bool settingsIfDenied);
    void observeActivation();
    PermissionStatus accessibilityFrom(platform::AccessibilityTrust trust) const;
    PermissionStatus readInputMonitoring() const;

    Environment env_;
    platform::NotificationCenter::Observation didBecomeActiveObserver_;
    std::optional<platform::TaskHandle<void>> microphoneRefresh_; // set by the first re-check
    // Last: ended first, while the fields its tasks read are still there.
    platform::TaskScope tasks_;
};

} // namespace tarnwell
