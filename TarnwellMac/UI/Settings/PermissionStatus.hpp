#pragma once

namespace tarnwell {

// Where one desktop permission stands, as the permissions checker reads it.
enum class PermissionStatus {
    granted,
    denied,        // refused, or (accessibility) simply not available to this process
    notDetermined, // not asked yet, or the desktop cannot tell
    restricted,    // blocked by policy
    unavailable,   // the desktop service that answers for it is missing or not answering (the sound
                   // server, for the microphone): not a permission the user can give
    notKnownYet,   // asked, and the desktop has not answered yet (accessibility, while its bus is asked)
    // Accessibility's bus, launcher or registry did not answer within its bound: no refusal, and
    // nothing the user's settings can give.
    busNotAnswering,
};

} // namespace tarnwell
