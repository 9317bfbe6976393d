#pragma once

#include "TarnwellMac/App/ShellServices.hpp"

namespace tarnwell {

// The seams this build can fill on its own: the device identity from the keychain, its
// registration with the service, and the prompt configuration. The front end adds the recorder over its audio backend; the
// other seams stay empty until their services exist.
ShellServices defaultShellServices();

} // namespace tarnwell
