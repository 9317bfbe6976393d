#pragma once

namespace tarnwell {

// The state of one permission the application needs.
enum class PermissionStatus {
    granted,
    denied,        // refused, or (accessibility) simply not available to this process
    notDetermined, // not asked yet, or the desktop cannot tell
    restricted,    // blocked by policy; only the microphone reads so
};

} // namespace tarnwell
