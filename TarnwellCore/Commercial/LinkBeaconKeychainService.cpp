/*
 * Stores a link beacon as one keychain item and remembers, in user defaults, the token last
 * redeemed. The short overloads of `read`, `write` and `deleteBeacon` pass the default service,
 * and the first two the production policy, to the full ones. The two stores are not tied together:
 * reading a beacon does not mark it redeemed, and deleting it does not clear the remembered token.
 * A caller therefore reads, asks `isUnredeemed`, redeems, and then calls `setLastRedeemedToken`
 * itself.
 */
#include "TarnwellCore/Commercial/LinkBeaconKeychainService.hpp"

#include "Platform/Foundation/Logger.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Security/Keychain.hpp"
#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell::LinkBeaconKeychainService {
namespace {

using platform::KeychainQuery;
using platform::KeychainStatus;
using platform::KeychainSynchronizable;

const platform::Logger& beaconKeychainLog()
{
    static const platform::Logger logger("com.tarnwell.core", "linkBeacon");
    return logger;
}

// Narrower than the deletion query: a read asks for the one kind, synchronised or local, and the
// group that the policy names. A beacon should thus be read under the policy it was written with.
KeychainQuery matchQuery(std::string_view service, const LinkBeaconKeychainPolicy& policy)
{
    return KeychainQuery{.service = std::string(service),
                         .account = std::string(account),
                         .accessGroup = policy.accessGroup,
                         .synchronizable =
                             policy.synchronizable ? KeychainSynchronizable::yes : KeychainSynchronizable::no,
                         .returnData = true,
                         .matchLimit = platform::KeychainMatchLimit::one};
}

// No access group: the item goes from whichever of the application's groups holds it.
KeychainQuery deleteQuery(std::string_view service)
{
    // With `any`, a write under one policy also clears what another policy left under the same
    // service. Give a separate service to keep two beacons side by side.
    return KeychainQuery{.service = std::string(service),
                         .account = std::string(account),
                         .synchronizable = KeychainSynchronizable::any};
}

// The policy's `accessible` takes effect only here; reads and deletions do not select by it.
platform::KeychainItem addItem(std::string json, std::string_view service, const LinkBeaconKeychainPolicy& policy)
{
    return platform::KeychainItem{.attributes = {.service = std::string(service),
                                                 .account = std::string(account),
                                                 .accessGroup = policy.accessGroup.value_or(""),
                                                 .accessible = policy.accessible,
                                                 .synchronizable = policy.synchronizable},
                                  .data = std::move(json)};
}

} // namespace

// `service` is the one the device identity uses as well; the account named in each query keeps the
// two items apart.
std::optional<LinkBeacon> read()
{
    return read(service, LinkBeaconKeychainPolicy::production);
}

bool write(const LinkBeacon& beacon)
{
    return write(beacon, service, LinkBeaconKeychainPolicy::production);
}

void deleteBeacon()
{
    deleteBeacon(service);
}

std::optional<LinkBeacon> read(std::string_view service, const LinkBeaconKeychainPolicy& policy)
{
    const auto result = platform::Keychain::shared()->copyMatching(matchQuery(service, policy));
    if (result.status == KeychainStatus::itemNotFound) {
        return std::nullopt;
    }
    // Success without data ends here too, before the dereference in the decoding step.
    if (result.status != KeychainStatus::success || !result.data()) {
        beaconKeychainLog().error("beacon read error: %{public}d", platform::code(result.status));
        return std::nullopt;
    }
    // A payload without a text `token` ends in the catch as well. The item is not removed, so
    // later reads log the same error until it is replaced or deleted.
    try {
        return WireJson::parseObject(*result.data()).get<LinkBeacon>();
    } catch (const nlohmann::json::exception&) {
        beaconKeychainLog().error("beacon payload did not decode — treating as absent");
        return std::nullopt;
    }
}

bool write(const LinkBeacon& beacon, std::string_view service, const LinkBeaconKeychainPolicy& policy)
{
    std::string json;
    // Encoded before the keychain is touched, so a beacon that cannot be encoded leaves the stored
    // one in place.
    try {
        json = WireJson::requestBodyText(nlohmann::ordered_json(beacon));
    } catch (const nlohmann::json::exception&) {
        beaconKeychainLog().error("beacon encode failed");
        return false;
    }
    auto& keychain = *platform::Keychain::shared();
    // Deletes first so that one beacon remains whichever group or kind the old one had. Its status
    // is not looked at; the add decides the result. When the add fails, the old beacon may already
    // be gone.
    keychain.deleteItems(deleteQuery(service));
    const auto status = keychain.add(addItem(std::move(json), service, policy));
    if (status != KeychainStatus::success) {
        beaconKeychainLog().error("beacon write error: %{public}d", platform::code(status));
        return false;
    }
    return true;
}

void deleteBeacon(std::string_view service)
{
    const auto status = platform::Keychain::shared()->deleteItems(deleteQuery(service));
    if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound) {
        beaconKeychainLog().error("beacon delete error: %{public}d", platform::code(status));
    }
}

std::optional<std::string> lastRedeemedToken(std::string_view suite)
{
    const auto defaults = platform::UserDefaults::suite(suite);
    return defaults ? defaults->string(lastRedeemedTokenKey) : std::nullopt;
}

// Each call replaces the token before it, so the memory is one token deep.
void setLastRedeemedToken(std::string_view token, std::string_view suite)
{
    if (const auto defaults = platform::UserDefaults::suite(suite)) {
        defaults->set(lastRedeemedTokenKey, token);
    }
}

void clearLastRedeemedToken(std::string_view suite)
{
    if (const auto defaults = platform::UserDefaults::suite(suite)) {
        defaults->remove(lastRedeemedTokenKey);
    }
}

// Only the token is compared, so a beacon with a new label or date but the same token still counts
// as redeemed. For example, with A remembered, a beacon with A gives false and one with B true;
// once B is set, A gives true again. A suite that cannot be opened also gives true.
bool isUnredeemed(const LinkBeacon& beacon, std::string_view suite)
{
    const auto remembered = lastRedeemedToken(suite);
    return !remembered || *remembered != beacon.token;
}

} // namespace tarnwell::LinkBeaconKeychainService
