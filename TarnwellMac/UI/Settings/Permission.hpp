#pragma once

namespace tarnwell {

// The permissions the application needs, in the order the permissions screen lists them.
enum class Permission {
    microphone,
    accessibility,
    inputMonitoring,
};

} // namespace tarnwell
