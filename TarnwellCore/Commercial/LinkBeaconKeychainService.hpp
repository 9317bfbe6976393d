#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "TarnwellCore/Commercial/KeychainManager.hpp"
#include "TarnwellCore/Commercial/LinkBeacon.hpp"
#include "TarnwellCore/Commercial/LinkBeaconKeychainPolicy.hpp"

// The link beacon item (generic password, service "com.kestrane", account
// "com.kestrane.link.beacon", value the beacon's JSON) and the memory of the last token this
// computer redeemed (user defaults suite "com.kestrane.link", key "link.beacon.lastRedeemedToken"),
// so that each beacon is redeemed once. Keychain failures are logged (category "linkBeacon") and
// read as no beacon or a failed write; nothing throws. Any thread.
namespace tarnwell::LinkBeaconKeychainService {

inline constexpr std::string_view service = KeychainManager::service;
inline constexpr std::string_view account = "com.kestrane.link.beacon";
inline constexpr std::string_view defaultsSuite = "com.kestrane.link";
inline constexpr std::string_view lastRedeemedTokenKey = "link.beacon.lastRedeemedToken";

// With the production policy (synchronised, shared group).
// The stored beacon; absent when there is none (silently), it does not decode, or the keychain
// failed (both logged).
std::optional<LinkBeacon> read();
// Replaces the item; false (logged) when it could not be stored.
bool write(const LinkBeacon& beacon);
// Removes the item from any access group; a failure other than "not found" is logged.
void deleteBeacon();

// The same under a given service (and policy: deletion reaches every group and both kinds).
std::optional<LinkBeacon> read(std::string_view service, const LinkBeaconKeychainPolicy& policy);
bool write(const LinkBeacon& beacon, std::string_view service, const LinkBeaconKeychainPolicy& policy);
void deleteBeacon(std::string_view service);

// The remembered token of `suite`; a suite that cannot be opened reads as none and ignores writes.
std::optional<std::string> lastRedeemedToken(std::string_view suite = defaultsSuite);
void setLastRedeemedToken(std::string_view token, std::string_view suite = defaultsSuite);
void clearLastRedeemedToken(std::string_view suite = defaultsSuite);
// True when no token is remembered or the beacon's differs from it.
bool isUnredeemed(const LinkBeacon& beacon, std::string_view suite = defaultsSuite);

} // namespace tarnwell::LinkBeaconKeychainService
