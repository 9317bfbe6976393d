#pragma once

namespace tarnwell {

// The road of provider calls.
enum class AIProxyMode {
    proxy,      // through the service's proxy, the account identity as bearer
    byokDirect, // straight to the providers with the user's own keys
};

} // namespace tarnwell
