/*
 * Turns the microphone authorization and the accessibility trust into the permission states the
 * main window shows. Both are asked in the constructor alone, so nothing here picks up a later
 * change.
 */
#include "TarnwellMac/Main/DesktopContentPermissions.hpp"

namespace tarnwell {

namespace {

PermissionStatus fromAuthorization(platform::MicrophoneAuthorization::Status status)
{
    switch (status) {
    case platform::MicrophoneAuthorization::Status::authorized:
        return PermissionStatus::granted;
    case platform::MicrophoneAuthorization::Status::denied:
        return PermissionStatus::denied;
    case platform::MicrophoneAuthorization::Status::restricted:
        return PermissionStatus::restricted;
    case platform::MicrophoneAuthorization::Status::notDetermined:
        return PermissionStatus::notDetermined;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new enumerator is left out.
    return PermissionStatus::notDetermined;
}

} // namespace

// Trust is a yes or no, so accessibility starts as granted or denied, never as notDetermined or
// restricted.
DesktopContentPermissions::DesktopContentPermissions(const platform::MicrophoneAuthorization& microphone,
                                                     platform::Accessibility& accessibility)
    : microphone_(fromAuthorization(microphone.status())),
      accessibility_(accessibility.isProcessTrusted() ? PermissionStatus::granted : PermissionStatus::denied)
{
}

bool DesktopContentPermissions::anyMissing() const
{
    // Whatever is not granted counts as missing, notDetermined and restricted included.
    return microphone_.get() != PermissionStatus::granted || accessibility_.get() != PermissionStatus::granted ||
           inputMonitoring_.get() != PermissionStatus::granted;
}

} // namespace tarnwell
