#pragma once

#include <string_view>

namespace tarnwell {

// The keychain access group this application shares with the companion phone application.
inline constexpr std::string_view sharedKeychainAccessGroup = "Q7MXR3PL8W.com.kestrane.shared";

} // namespace tarnwell
