#pragma once

#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "TarnwellMac/App/DictationCloud.hpp"
#include "TarnwellMac/App/ShellServices.hpp"

namespace tarnwell {

// The seams this build can fill on its own: the device identity from the keychain, its
// registration with the service, the prompt configuration, the weekly report service (notifying
// through the desktop's notification service), the link beacon and its redemption, and the history
// pull. The front end adds the recorder over its audio backend; the other seams stay empty until
// their services exist.
ShellServices defaultShellServices();

// The seams above plus the record upload and the cloud retry passes, which run on `mainExecutor`,
// sleep on `clock`, repeat a dictation's cloud steps through `cloud` and tell `notifications` of
// each record they change; all four must outlive the application object.
ShellServices defaultShellServices(platform::Executor& mainExecutor, platform::Clock& clock, DictationCloud& cloud,
                                   platform::NotificationCenter& notifications);

// Whether the desktop's notification service answers (the only permission a Linux desktop gives),
// asked on the blocking pool; never throws.
platform::Task<bool> requestDesktopNotificationAuthorization();

} // namespace tarnwell
