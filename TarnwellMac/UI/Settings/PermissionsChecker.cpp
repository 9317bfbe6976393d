/*
 * Measures three desktop permissions and publishes each as a PermissionStatus. A re-check sets the
 * microphone and input monitoring fields straight away, then spawns two tasks that assign the
 * microphone and accessibility fields again once the slower answers arrive. The first re-check
 * comes from make(), later ones from each activation and from a finished microphone request. The
 * tasks and the activation callback hold the checker weakly, so a late answer finds either a live
 * checker or nothing to write to.
 */
#include "TarnwellMac/UI/Settings/PermissionsChecker.hpp"

#include "Platform/Runtime/CancellationError.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"

#include <string>

namespace tarnwell {

std::shared_ptr<PermissionsChecker> PermissionsChecker::make(Environment environment)
{
    // The shared_ptr must own the checker before the two calls below: both use weak_from_this(),
    // which is still empty inside the constructor, and the answers would then be dropped.
    auto checker = std::make_shared<PermissionsChecker>(Token{}, std::move(environment));
    checker->recheckAll();
    checker->observeActivation();
    return checker;
}

// tasks_ is built from env_, not from the moved parameter, so env_ must stay declared before
// tasks_.
PermissionsChecker::PermissionsChecker(Token, Environment environment)
    : env_(std::move(environment)), tasks_(env_.mainExecutor, env_.clock)
{
}

void PermissionsChecker::observeActivation()
{
    // Held weakly so that observing does not keep the checker alive; a notification delivered
    // after its end does nothing.
    std::weak_ptr<PermissionsChecker> weak = weak_from_this();
    didBecomeActiveObserver_ = env_.notifications.addObserver(std::string(AppNotifications::applicationDidBecomeActive),
                                                              env_.mainExecutor, [weak](const platform::Notification&) {
                                                                  if (auto self = weak.lock()) {
                                                                      self->recheckAll();
                                                                  }
                                                              });
}

bool PermissionsChecker::anyMissing() const
{
    // Reads the published fields, not the desktop. Only granted counts as present: with the other
    // two granted, accessibility at notKnownYet still makes this true.
    return microphoneStatus.get() != PermissionStatus::granted ||
           accessibilityStatus.get() != PermissionStatus::granted ||
           inputMonitoringStatus.get() != PermissionStatus::granted;
}

PermissionStatus PermissionsChecker::fromMicrophone(platform::MicrophoneAuthorization::Status status)
{
    using Status = platform::MicrophoneAuthorization::Status;
    switch (status) {
    case Status::notDetermined:
        return PermissionStatus::notDetermined;
    case Status::restricted:
        return PermissionStatus::restricted;
    case Status::denied:
        return PermissionStatus::denied;
    case Status::authorized:
        return PermissionStatus::granted;
    case Status::unavailable:
        return PermissionStatus::unavailable;
    }
    return PermissionStatus::notDetermined;
}

void PermissionsChecker::recheckAll()
{
    // The status at hand is shown at once; the refresh spawned below replaces it.
    microphoneStatus = fromMicrophone(env_.microphone.status());
    // The last answer, until the bus's fresh one, asked for below, comes.
    accessibilityStatus = accessibilityStatus.get();
    inputMonitoringStatus = readInputMonitoring();
    // The handle is kept so that microphoneRefreshed() can wait for this very refresh; the next
    // re-check puts its own in its place.
    microphoneRefresh_ =
        tasks_.spawnNamed("permissions.refreshMicrophone", refreshMicrophone(weak_from_this(), env_.microphone));
    tasks_.spawnNamed("permissions.refreshAccessibility",
                      showAccessibility(weak_from_this(), env_.accessibility.trustAnswered(), false));
}

platform::Task<void> PermissionsChecker::microphoneRefreshed()
{
    // Needs a re-check to have run, since the optional is dereferenced unchecked; make() sees to
    // that. The local keeps the wait on this refresh even if another re-check replaces the field
    // meanwhile.
    auto latest = microphoneRefresh_->value();
    co_await std::move(latest);
}

platform::Task<void> PermissionsChecker::refreshMicrophone(std::weak_ptr<PermissionsChecker> weak,
                                                           platform::MicrophoneAuthorization& microphone)
{
    auto asking = microphone.refresh();
    const auto status = co_await std::move(asking);
    // Locked only after the wait: a strong pointer held across it would keep the checker alive for
    // as long as the sound server stays silent.
    if (auto self = weak.lock()) {
        self->microphoneStatus = fromMicrophone(status);
    }
}

platform::Task<void> PermissionsChecker::showAccessibility(std::weak_ptr<PermissionsChecker> weak,
                                                           platform::Task<platform::AccessibilityTrust> trust,
                                                           bool settingsIfDenied)
{
    const platform::AccessibilityTrust answer = co_await std::move(trust);
    if (auto self = weak.lock()) {
        self->accessibilityStatus = self->accessibilityFrom(answer);
        // Tests the published state rather than the bus's answer, so a trusted bus with keystrokes
        // that cannot be posted also leads to the settings.
        if (settingsIfDenied && self->accessibilityStatus.get() == PermissionStatus::denied) {
            self->openAccessibilitySettings();
        }
    }
}

// The keystroke test outranks the bus: if canPost() is false, even busNotAnswering reads as
// denied. With it true, the bus's answer decides.
PermissionStatus PermissionsChecker::accessibilityFrom(platform::AccessibilityTrust trust) const
{
    // Pasting needs both: reading the focused element over the bus and posting the keystroke.
    if (!env_.keyPoster.canPost()) {
        return PermissionStatus::denied;
    }
    switch (trust) {
    case platform::AccessibilityTrust::trusted:
        return PermissionStatus::granted;
    case platform::AccessibilityTrust::busNotAnswering:
        return PermissionStatus::busNotAnswering;
    case platform::AccessibilityTrust::untrusted:
        break;
    }
    return PermissionStatus::denied;
}

PermissionStatus PermissionsChecker::readInputMonitoring() const
{
    // Installing a do-nothing monitor is the test itself: an empty token means that the desktop
    // refused it.
    const platform::EventMonitorToken token =
        env_.keyMonitor.addGlobalMonitorForKeyDown([](const platform::KeyEvent&) {});
    if (token == platform::EventMonitorToken{}) {
        return PermissionStatus::denied;
    }
    // Taken out again at once, or each re-check would leave one more monitor behind.
    token.remove();
    return PermissionStatus::granted;
}

void PermissionsChecker::requestMicrophone()
{
    tasks_.spawnNamed("permissions.askForMicrophone", askForMicrophone(weak_from_this(), env_.microphone));
}

platform::Task<void> PermissionsChecker::askForMicrophone(std::weak_ptr<PermissionsChecker> weak,
                                                          platform::MicrophoneAuthorization& microphone)
{
    try {
        auto asking = microphone.requestAccess();
        co_await std::move(asking);
    } catch (const platform::CancellationError&) {
        // Cancellation must pass through, so that a task being ended stops here instead of
        // starting a new re-check.
        throw;
    } catch (...) {
        // The answer is read back from the status below either way.
    }
    if (auto self = weak.lock()) {
        self->recheckAll();
    }
}

void PermissionsChecker::requestAccessibility()
{
    // Shares showAccessibility() with the re-check, but hands it requestTrust() in place of
    // trustAnswered(), and true, so that a denied outcome opens the settings.
    tasks_.spawnNamed("permissions.requestAccessibility",
                      showAccessibility(weak_from_this(), env_.accessibility.requestTrust(), true));
}

void PermissionsChecker::openMicrophoneSettings()
{
    env_.settings.openURL(microphoneSettingsURL);
}

void PermissionsChecker::openAccessibilitySettings()
{
    env_.settings.openURL(accessibilitySettingsURL);
}

void PermissionsChecker::openInputMonitoringSettings()
{
    env_.settings.openURL(inputMonitoringSettingsURL);
}

} // namespace tarnwell
