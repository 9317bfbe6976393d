/*
 * Stores, reads and deletes one key per provider, with the policy deciding which group and
 * synchronised flag an item gets. Small builders turn provider, service and policy into queries;
 * setKey and readKey combine them so that an old item is removed only after the new one is in
 * place. A read that misses the policy's group goes on to migrate, so reading can also write. The
 * short overloads fill in the namespace's service and the production policy. Nothing is cached:
 * each call goes to the shared keychain.
 */
#include "TarnwellCore/Commercial/BYOKKeychainService.hpp"

#include "Platform/Foundation/Logger.hpp"
#include "Platform/Security/Keychain.hpp"
#include "TarnwellCore/Commercial/KeychainText.hpp"

namespace tarnwell::BYOKKeychainService {
namespace {

using platform::Keychain;
using platform::KeychainQuery;
using platform::KeychainStatus;
using platform::KeychainSynchronizable;

const platform::Logger& log()
{
    static const platform::Logger logger("com.tarnwell.core", "byokKeychain");
    return logger;
}

// A query's flag has a third value, `any`; this maps the policy's bool to the two exact ones, so
// that a lookup never matches the other kind.
KeychainSynchronizable exactly(bool synchronizable)
{
    return synchronizable ? KeychainSynchronizable::yes : KeychainSynchronizable::no;
}

// Every item of the provider in every group, synchronised or not.
KeychainQuery deleteQuery(BYOKProvider provider, std::string_view service)
{
    return KeychainQuery{.service = std::string(service),
                         .account = std::string(rawValue(provider)),
                         .synchronizable = KeychainSynchronizable::any};
}

// The provider's item as the policy stores it.
KeychainQuery matchQuery(BYOKProvider provider, std::string_view service, const BYOKKeychainPolicy& policy)
{
    // A policy without a group leaves the group unset here, and the search then covers every
    // group.
    return KeychainQuery{.service = std::string(service),
                         .account = std::string(rawValue(provider)),
                         .accessGroup = policy.accessGroup,
                         .synchronizable = exactly(policy.synchronizable),
                         .returnData = true};
}

platform::KeychainItem addItem(std::string data, BYOKProvider provider, std::string_view service,
                               const BYOKKeychainPolicy& policy)
{
    // A policy without a group gives an empty string here, and the item lands in the group that
    // targetGroup names.
    return platform::KeychainItem{.attributes = {.service = std::string(service),
                                                 .account = std::string(rawValue(provider)),
                                                 .accessGroup = policy.accessGroup.value_or(""),
                                                 .accessible = policy.accessible,
                                                 .synchronizable = policy.synchronizable},
                                  .data = std::move(data)};
}

// Exactly the one item these attributes name.
KeychainQuery itemQuery(const platform::KeychainAttributes& item)
{
    return KeychainQuery{.service = item.service,
                         .account = item.account,
                         .accessGroup = item.accessGroup,
                         .synchronizable = exactly(item.synchronizable)};
}

// The group an item added under `policy` lands in.
std::string targetGroup(const BYOKKeychainPolicy& policy)
{
    return policy.accessGroup.value_or(std::string(Keychain::applicationAccessGroup));
}

// Writes the key into the item in `group`: updates it when present, else adds it.
KeychainStatus writeKey(Keychain& keychain, const platform::KeychainItem& item, const std::string& group)
{
    auto target = itemQuery(item.attributes);
    // The attributes may hold an empty group, so the update gets the resolved one to hit the right
    // item.
    target.accessGroup = group;
    const auto updated = keychain.update(target, {.data = item.data, .accessible = item.attributes.accessible});
    // Only a missing item leads to an add. Any other failure, such as a locked keychain, is
    // returned as it is, and the earlier key stays untouched because nothing is deleted first.
    return updated == KeychainStatus::itemNotFound ? keychain.add(item) : updated;
}

// Deletes the provider's items other than the one in `keptGroup` with `keptSynchronizable`.
void deleteOthers(Keychain& keychain, BYOKProvider provider, std::string_view service, const std::string& keptGroup,
                  bool keptSynchronizable)
{
    auto query = deleteQuery(provider, service);
    // The loop below reads each match's attributes, so they must be requested, and the limit must
    // let more than one match come back.
    query.returnAttributes = true;
    query.matchLimit = platform::KeychainMatchLimit::all;
    for (const auto& match : keychain.copyMatching(query).matches) {
        const auto& found = *match.attributes;
        // An item is kept only if both parts agree. With the shared group and synchronised kept,
        // an unsynchronised item in the shared group goes, and so does a synchronised one in the
        // default group.
        if (found.accessGroup != keptGroup || found.synchronizable != keptSynchronizable) {
            keychain.deleteItems(itemQuery(found));
        }
    }
}

// Moves a synchronised item found outside the policy's group into it (see getKey).
std::optional<std::string> migrate(Keychain& keychain, BYOKProvider provider, std::string_view service,
                                   const BYOKKeychainPolicy& policy)
{
    auto anywhere = matchQuery(provider, service, policy);
    // Only the group is dropped; the synchronised flag still has to match, so under the production
    // policy an unsynchronised item is not found here.
    anywhere.accessGroup.reset();
    anywhere.returnAttributes = true;
    const auto found = keychain.copyMatching(anywhere);
    if (found.status != KeychainStatus::success || !found.data()) {
        return std::nullopt;
    }
    const auto& bytes = *found.data();
    // This return also protects the item: going on would make the add report a duplicate, and the
    // deletion below would then remove the very item that is in the right group.
    if (!found.attributes() || found.attributes()->accessGroup == targetGroup(policy)) {
        return KeychainText::utf8(bytes); // it reached the group meanwhile
    }
    const auto oldGroup =
        !found.attributes()->accessGroup.empty() ? found.attributes()->accessGroup : std::string("default group");
    const auto account = rawValue(provider);
    const auto added = keychain.add(addItem(bytes, provider, service, policy));
    // A duplicate means that the group already holds an item for this provider, so the old one can
    // go just as after a successful add.
    if (added != KeychainStatus::success && added != KeychainStatus::duplicateItem) {
        log().error("migration add error for %{public}s: %{public}d", account, platform::code(added));
        return KeychainText::utf8(bytes);
    }
    // Names the old item by its own group and flag, so the copy in the policy's group is not
    // matched.
    keychain.deleteItems(itemQuery(*found.attributes()));
    log().notice("[BYOK] migrated %{public}s from %{public}s to shared access group", account, oldGroup);
    return KeychainText::utf8(bytes);
}

} // namespace

void setKey(std::string_view key, BYOKProvider provider, std::string_view service, const BYOKKeychainPolicy& policy)
{
    const auto keychain = Keychain::shared();
    const auto status = writeKey(*keychain, addItem(std::string(key), provider, service, policy), targetGroup(policy));
    if (status != KeychainStatus::success) {
        log().error("setKey error for %{public}s: %{public}d", rawValue(provider), platform::code(status));
        // Leaving here skips the clean-up, which would otherwise delete the provider's items
        // elsewhere although no new key was stored.
        return;
    }
    deleteOthers(*keychain, provider, service, targetGroup(policy), policy.synchronizable);
}

BYOKKeyRead readKey(BYOKProvider provider, std::string_view service, const BYOKKeychainPolicy& policy)
{
    const auto keychain = Keychain::shared();
    const auto result = keychain->copyMatching(matchQuery(provider, service, policy));
    if (result.status == KeychainStatus::success && result.data()) {
        // Bytes that are not UTF-8 give no key, yet `unavailable` stays false, because the
        // keychain itself did answer.
        return {KeychainText::utf8(*result.data())};
    }
    if (result.status == KeychainStatus::itemNotFound) {
        // Without a named group the lookup above already searched everywhere, so there is nowhere
        // left to migrate from.
        return {policy.accessGroup ? migrate(*keychain, provider, service, policy) : std::nullopt};
    }
    log().error("getKey error for %{public}s: %{public}d", rawValue(provider), platform::code(result.status));
    // Reached by every status other than success and itemNotFound, and also by a success that
    // brought no data.
    return {std::nullopt, true};
}

std::optional<std::string> getKey(BYOKProvider provider, std::string_view service, const BYOKKeychainPolicy& policy)
{
    // Drops `unavailable`, so a caller that must tell a locked keychain from a missing key has to
    // use readKey.
    return readKey(provider, service, policy).key;
}

// The policy is not used: the query spans all groups and both synchronised flags, so no copy is
// left for a later read to migrate back.
void deleteKey(BYOKProvider provider, std::string_view service, const BYOKKeychainPolicy&)
{
    const auto status = Keychain::shared()->deleteItems(deleteQuery(provider, service));
    if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound) {
        log().error("deleteKey error for %{public}s: %{public}d", rawValue(provider), platform::code(status));
    }
}

void _testDeleteAll(std::string_view service, const BYOKKeychainPolicy&)
{
    const auto keychain = Keychain::shared();
    for (const auto provider : allBYOKProviders) {
        keychain->deleteItems(deleteQuery(provider, service));
    }
}

void setKey(std::string_view key, BYOKProvider provider)
{
    // `service` is the namespace's constant here; in the longer overloads the parameter of that
    // name hides it.
    setKey(key, provider, service, BYOKKeychainPolicy::production);
}

BYOKKeyRead readKey(BYOKProvider provider)
{
    return readKey(provider, service, BYOKKeychainPolicy::production);
}

std::optional<std::string> getKey(BYOKProvider provider)
{
    return getKey(provider, service, BYOKKeychainPolicy::production);
}

void deleteKey(BYOKProvider provider)
{
    deleteKey(provider, service, BYOKKeychainPolicy::production);
}

bool hasGroqKey()
{
    // An unreadable keychain also gives false, as getKey yields nothing then.
    return getKey(BYOKProvider::groq).has_value();
}

bool hasGeminiKey()
{
    return getKey(BYOKProvider::gemini).has_value();
}

} // namespace tarnwell::BYOKKeychainService
