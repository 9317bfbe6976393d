#pragma once

#include "TarnwellMac/App/ShellServices.hpp"

namespace tarnwell {

// The seams this build can fill on its own: the device identity from the keychain, its
// registration with the service, the prompt configuration, the weekly report service (notifying
// through the desktop's notification service), the link beacon and its redemption, and the history
// pull. The front end adds the recorder over its audio backend; the other seams stay empty until
// their services exist.
ShellServices defaultShellServices();

} // namespace tarnwell
