#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "TarnwellCore/Commercial/BYOKKeyRead.hpp"
#include "TarnwellCore/Commercial/BYOKKeychainPolicy.hpp"
#include "TarnwellCore/Commercial/BYOKProvider.hpp"

// The user's own provider keys: one generic-password item per provider in the process keychain
// (platform::Keychain::shared()), service "com.tarnwell.byok", account the provider's raw value,
// data the key's UTF-8 bytes. Every operation is synchronous, callable from any thread and never
// reports a keychain failure to its caller: failures are logged (category "byokKeychain") with the
// account and status, never with a key.
namespace tarnwell::BYOKKeychainService {

inline constexpr std::string_view service = "com.tarnwell.byok";

// The forms below with `service` and BYOKKeychainPolicy::production.
void setKey(std::string_view key, BYOKProvider provider);
std::optional<std::string> getKey(BYOKProvider provider);
BYOKKeyRead readKey(BYOKProvider provider);
void deleteKey(BYOKProvider provider);
// Whether getKey yields a key (which may migrate the item as a side effect).
bool hasGroqKey();
bool hasGeminiKey();

// Stores the key unchanged (no trimming; an empty key stores empty data) as the provider's one
// item. The new value is written first (updating the item in the policy's group, else adding it);
// only once that succeeded are the provider's items elsewhere (other groups, the other
// synchronised flag) removed, so a failed write leaves the earlier key in place.
void setKey(std::string_view key, BYOKProvider provider, std::string_view service, const BYOKKeychainPolicy& policy);

// The stored key, or nothing when none is stored, the bytes are not UTF-8, or the keychain cannot
// be read (a locked keyring included; logged). When the policy names a group and the key is found
// only outside it (with the policy's synchronised flag), the item is copied into the group and the
// old item is deleted only after the copy succeeded; a failed copy is logged, keeps the old item
// and still returns its key.
std::optional<std::string> getKey(BYOKProvider provider, std::string_view service, const BYOKKeychainPolicy& policy);
// getKey, telling an unreadable keychain apart from a missing key.
BYOKKeyRead readKey(BYOKProvider provider, std::string_view service, const BYOKKeychainPolicy& policy);

// Removes the provider's items from every group, synchronised or not; an absent item is silent.
void deleteKey(BYOKProvider provider, std::string_view service, const BYOKKeychainPolicy& policy);

// Deletes the items of both providers under `service`, for tests.
void _testDeleteAll(std::string_view service, const BYOKKeychainPolicy& policy);

} // namespace tarnwell::BYOKKeychainService
