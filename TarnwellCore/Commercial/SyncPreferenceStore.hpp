#pragma once

#include <cstdint>
#include <string_view>

// Per identity, whether the dictation history may be uploaded, kept in the user defaults suite
// "com.kestrane.commercial" under "sync.history.enabled.<key>" and, for when it last changed,
// "sync.history.enabled.<key>.updatedAt". The identity is the service's bearer token, so <key> is
// derived from it (the first digits of its SHA-256) rather than the identity itself; a pair that
// an earlier version kept under the identity moves to the derived keys when the identity is next
// used. Preferences of other identities stay under their keys. Any thread.
namespace tarnwell::SyncPreferenceStore {

inline constexpr std::string_view suiteName = "com.kestrane.commercial";

// The stored preference; true when none is stored or the suite cannot be opened.
bool isEnabled(std::string_view uuid);
// Milliseconds since 1970; 0 when none is stored or the suite cannot be opened.
std::int64_t updatedAt(std::string_view uuid);
// Stores both values; a suite that cannot be opened keeps nothing.
void setEnabled(bool enabled, std::int64_t updatedAt, std::string_view uuid);

// Whether the history may be uploaded now: the preference of the account identity that the
// routing carries; never without one (no routing, or the identity cannot be read), since an
// upload then would go up under no account or the wrong one.
bool isHistoryUploadEnabled();

} // namespace tarnwell::SyncPreferenceStore
