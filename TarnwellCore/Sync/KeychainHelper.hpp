#pragma once

#include <optional>
#include <string>
#include <string_view>

// The developer's provider keys: generic-password items of service "com.tarnwell" in the process
// keychain (platform::Keychain::shared()), the account being the key's name, the data its UTF-8
// bytes. A key missing there is taken from the process environment and stored. All calls are
// synchronous, callable from any thread and never throw; values never reach a log line.
namespace tarnwell::KeychainHelper {

inline constexpr std::string_view service = "com.tarnwell";

// The stored key when it is not empty; else the environment variable `envName` when it is not
// empty, which is then stored under `name` (printing "[Keychain] Saved <name> from env to Keychain"
// once stored, the set-error line when not) and returned either way; else nothing.
std::optional<std::string> apiKey(std::string_view name, std::string_view envName);

// The stored value, or nothing (no item, a locked or unreachable keychain, bytes that are not UTF-8).
std::optional<std::string> get(std::string_view key);

// Stores the value, replacing the earlier one in place, so a failed write keeps the earlier value.
// A failure prints "[Keychain] Set error for <key>: <status>" to standard output.
void set(std::string_view value, std::string_view key);

// Removes the item; the outcome is ignored.
void remove(std::string_view key);

} // namespace tarnwell::KeychainHelper
