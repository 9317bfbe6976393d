#pragma once

#include <string_view>

// Names of the application shell's notifications, posted without an object on the default center.
namespace tarnwell::AppNotifications {

// After the history changed: a dictation's record was stored or updated, or a pull inserted rows.
inline constexpr std::string_view recordsDidChange = "recordsDidChange";
// After a dictation's cloud steps answered and its record holds their text: recordings kept while
// the service was away can be transcribed now.
inline constexpr std::string_view cloudDidAnswer = "cloudDidAnswer";
// After a link beacon was redeemed: the account screen reloads. Delivered on the main executor.
inline constexpr std::string_view identityStatusDidRefresh = "identityStatusDidRefresh";

// After the routing took up the account's identity where it had none (the keyring was unlocked):
// screens that named the keyring ask again. Posted on the main executor.
inline constexpr std::string_view accountIdentityDidBecomeReadable = "accountIdentityDidBecomeReadable";

// Each time the application becomes the active one, posted by the front end on the main executor.
inline constexpr std::string_view applicationDidBecomeActive = "applicationDidBecomeActive";

} // namespace tarnwell::AppNotifications
