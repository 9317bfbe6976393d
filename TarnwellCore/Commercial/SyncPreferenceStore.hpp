#pragma once

#include <cstdint>
#include <string_view>

// Per identity, whether the dictation history may be uploaded, kept in the user defaults suite
// "com.kestrane.commercial" under "sync.history.enabled.<uuid>" and, for when it last changed,
// "sync.history.enabled.<uuid>.updatedAt". Preferences of other identities stay under their keys.
// Any thread.
namespace tarnwell::SyncPreferenceStore {

inline constexpr std::string_view suiteName = "com.kestrane.commercial";

// The stored preference; true when none is stored or the suite cannot be opened.
bool isEnabled(std::string_view uuid);
// Milliseconds since 1970; 0 when none is stored or the suite cannot be opened.
std::int64_t updatedAt(std::string_view uuid);
// Stores both values; a suite that cannot be opened keeps nothing.
void setEnabled(bool enabled, std::int64_t updatedAt, std::string_view uuid);

// Whether the history may be uploaded now: always without provider routing, else the preference
// of the routing's identity.
bool isHistoryUploadEnabled();

} // namespace tarnwell::SyncPreferenceStore
