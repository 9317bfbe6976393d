#pragma once

#include <string>
#include <string_view>

#include "TarnwellCore/Commercial/DeviceIdentity.hpp"

// The device identity: an uppercase UUID kept in the keychain as a generic password of service
// "com.kestrane", account "com.kestrane.commercial.uuid", readable after first unlock and never
// synchronised. It is the service's bearer token and the key of the account's history.
//
// Reading and creating are serialised, so simultaneous first calls give one identity. A keychain
// that answers with anything but the item or "not found" (locked, slow, gone) never leads to a new
// stored identity: that would replace the account's identity for good. The stored item is then
// left alone and the process uses an identity of its own, unpersisted and not the account's, until
// the stored one can be read. A stored item whose bytes are not text is no identity at all: it is
// replaced by a new one, with a log line. Any thread.
namespace tarnwell::KeychainManager {

inline constexpr std::string_view service = "com.kestrane";
inline constexpr std::string_view commercialUUIDKey = "com.kestrane.commercial.uuid";

// The stored identity; when none is stored (or the stored item is not text), a new one that is
// stored first (on a failed write it is still returned, kept in memory, and stored by a later
// call). When the keychain cannot be read, the unpersisted identity of this run. `stored` tells
// the account's identity from a run identity. Prints "[KeychainManager] …" lines for each failure.
DeviceIdentity commercialIdentity();
DeviceIdentity commercialIdentity(std::string_view service);
// The account's identity: commercialIdentity() when stored; throws IdentityUnavailableError
// while only a run identity is at hand, for operations that must not act on one.
std::string accountUUID();

// commercialIdentity().uuid, for callers that use the identity only where it need not be the
// account's.
std::string commercialUUID();
std::string commercialUUID(std::string_view service);

// Deletes the stored identity (and this run's unpersisted one): true on success and when there was
// none; false, with "[KeychainManager] delete error: <status>" printed, otherwise.
bool deleteCommercialUUID();
bool deleteCommercialUUID(std::string_view service);

} // namespace tarnwell::KeychainManager
