/*
 * Hands out one UUID for each keychain service, together with whether it is the stored one. The
 * public functions all lead to the `commercialIdentity` and `deleteCommercialUUID` overloads that
 * take a service, and these hold one mutex for their whole run. The helpers for reading and
 * writing do not lock, so they must be called from there. An identity that is not stored waits in
 * a map in memory, and leaves it once it is written or the identity is deleted.
 */
#include "TarnwellCore/Commercial/KeychainManager.hpp"

#include <map>
#include <mutex>
#include <optional>

#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Platform/Security/Keychain.hpp"
#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"
#include "TarnwellCore/Commercial/KeychainText.hpp"

namespace tarnwell::KeychainManager {
namespace {

using platform::KeychainStatus;

// Used by the read query and by the written attributes; change it for both, so that they keep
// naming the same accessibility.
constexpr auto kAccessible = platform::KeychainAccessible::afterFirstUnlock;

// Serialises read-or-create and deletion; also guards the run's unpersisted identities.
struct IdentityState {
    std::mutex mutex;
    // The transparent comparator lets `find` take a string_view without building a string first.
    std::map<std::string, std::string, std::less<>> unpersisted; // by service
};

IdentityState& state()
{
    // A local static is built on first use, and only once even when several threads arrive
    // together.
    static IdentityState shared;
    return shared;
}

void print(const std::string& line)
{
    platform::Console::write("[KeychainManager] " + line);
}

// `uuid` is filled only for `found`; the other outcomes leave it empty.
struct ReadResult {
    enum class Outcome { found, absent, notText, failed } outcome;
    std::string uuid;
};

ReadResult readCommercialUUID(std::string_view service)
{
    const auto result = platform::Keychain::shared()->copyMatching(
        platform::KeychainQuery{.service = std::string(service),
                                .account = std::string(commercialUUIDKey),
                                .accessible = kAccessible,
                                .synchronizable = platform::KeychainSynchronizable::no,
                                .returnData = true,
                                .matchLimit = platform::KeychainMatchLimit::one});
    // Only this status may count as absent, because absent makes the caller create and store a new
    // identity.
    if (result.status == KeychainStatus::itemNotFound) {
        return {ReadResult::Outcome::absent, {}};
    }
    // Success without data is handled as a failure too, so the dereference below has a value.
    if (result.status != KeychainStatus::success || !result.data()) {
        print("read error: " + std::to_string(platform::code(result.status)));
        return {ReadResult::Outcome::failed, {}};
    }
    if (auto text = KeychainText::utf8(*result.data())) {
        return {ReadResult::Outcome::found, std::move(*text)};
    }
    return {ReadResult::Outcome::notText, {}};
}

bool writeCommercialUUID(const std::string& uuid, std::string_view service)
{
    auto& keychain = *platform::Keychain::shared();
    // The old item goes first so that the add does not meet one with the same service and account,
    // as when an item that is not text is replaced. The status of the deletion is not looked at;
    // the add alone decides the result.
    keychain.deleteItems(
        platform::KeychainQuery{.service = std::string(service), .account = std::string(commercialUUIDKey)});
    // Attributes built apart: g++ 12 warns falsely on the cleanup of a nested temporary.
    platform::KeychainAttributes attributes{.service = std::string(service),
                                            .account = std::string(commercialUUIDKey),
                                            .accessible = kAccessible,
                                            .synchronizable = false};
    const auto status = keychain.add(platform::KeychainItem{.attributes = std::move(attributes), .data = uuid});
    if (status != KeychainStatus::success) {
        print("write error: " + std::to_string(platform::code(status)));
        return false;
    }
    return true;
}

// This run's unpersisted identity for `service`, made on first need. Call with the mutex held.
const std::string& unpersistedIdentity(IdentityState& identities, std::string_view service)
{
    // The reference returned stays valid while other services are added, since a map does not move
    // its entries, but ends when this entry is erased.
    auto found = identities.unpersisted.find(service);
    if (found == identities.unpersisted.end()) {
        found = identities.unpersisted.emplace(std::string(service), platform::Uuid::random().uuidString()).first;
    }
    return found->second;
}

} // namespace

DeviceIdentity commercialIdentity()
{
    return commercialIdentity(service);
}

DeviceIdentity commercialIdentity(std::string_view service)
{
    auto& identities = state();
    const std::lock_guard guard(identities.mutex);
    const auto stored = readCommercialUUID(service);
    switch (stored.outcome) {
    // A run identity made while the keychain was unreadable stays in the map here. It is no longer
    // returned, but a later failed read gives the same one again.
    case ReadResult::Outcome::found:
        return {stored.uuid, true};
    // Returns before the write below, which would delete the stored item that could not be read.
    case ReadResult::Outcome::failed:
        print("WARNING: stored commercialUUID unreadable — left untouched, using an unpersisted UUID for this run");
        return {unpersistedIdentity(identities, service), false};
    case ReadResult::Outcome::notText:
        // Readable but no identity: no account can be keyed by it.
        print("stored commercialUUID is not text — replacing it with a new identity");
        break;
    case ReadResult::Outcome::absent:
        break;
    }
    // A run identity that could not be stored before is the one to store now.
    const std::string uuid = unpersistedIdentity(identities, service);
    // For example, a first call finds nothing, makes X and fails to write it: it returns X with
    // `stored` false and X stays in the map. The next call finds X there, writes it and returns
    // the same X with `stored` true.
    if (!writeCommercialUUID(uuid, service)) {
        print("WARNING: could not persist commercialUUID — returning in-memory UUID");
        return {uuid, false};
    }
    print("commercialUUID generated and persisted: " + uuid.substr(0, 8) + "...");
    // Erased only after the write succeeded. `uuid` is a copy and outlives the entry, and `find`
    // cannot miss, because the entry was found or made under this same lock.
    identities.unpersisted.erase(identities.unpersisted.find(service));
    return {uuid, true};
}

std::string accountUUID()
{
    auto identity = commercialIdentity(service);
    if (!identity.stored) {
        throw IdentityUnavailableError();
    }
    // A member of a local is not moved from implicitly, so without the explicit move the string
    // would be copied.
    return std::move(identity.uuid);
}

std::string commercialUUID()
{
    return commercialIdentity(service).uuid;
}

std::string commercialUUID(std::string_view service)
{
    return commercialIdentity(service).uuid;
}

bool deleteCommercialUUID()
{
    return deleteCommercialUUID(service);
}

bool deleteCommercialUUID(std::string_view service)
{
    auto& identities = state();
    const std::lock_guard guard(identities.mutex);
    // Dropped whatever the keychain answers below; an entry left here would be stored again by the
    // next `commercialIdentity` that finds no item, bringing the deleted UUID back.
    if (const auto found = identities.unpersisted.find(service); found != identities.unpersisted.end()) {
        identities.unpersisted.erase(found);
    }
    const auto status = platform::Keychain::shared()->deleteItems(
        platform::KeychainQuery{.service = std::string(service), .account = std::string(commercialUUIDKey)});
    if (status == KeychainStatus::success || status == KeychainStatus::itemNotFound) {
        return true;
    }
    print("delete error: " + std::to_string(platform::code(status)));
    return false;
}

} // namespace tarnwell::KeychainManager
