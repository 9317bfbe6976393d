/*
 * Looks up, stores and deletes text values in the process keychain, with the environment as a
 * second source for apiKey. Lookup, update and deletion address an item through the same service
 * and account pair built by itemQuery, and an add uses that pair too, so what one writes the
 * others find. Both set and apiKey write through store, which reports a failure on the console by
 * key name and status code, not by value.
 */
#include "TarnwellCore/Sync/KeychainHelper.hpp"

#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/Env.hpp"
#include "Platform/Security/Keychain.hpp"
#include "TarnwellCore/Commercial/KeychainText.hpp"

namespace tarnwell::KeychainHelper {
namespace {

using platform::KeychainStatus;

platform::KeychainQuery itemQuery(std::string_view key)
{
    return platform::KeychainQuery{.service = std::string(service), .account = std::string(key)};
}

// Updates the item in place, else adds it; an add that lost a race to another writer updates.
KeychainStatus write(platform::Keychain& keychain, std::string_view value, std::string_view key)
{
    // Carries the data alone, so an update leaves the item's service and account as they were.
    const platform::KeychainUpdate change{.data = std::string(value)};
    auto status = keychain.update(itemQuery(key), change);
    if (status == KeychainStatus::itemNotFound) {
        // Attributes built apart: g++ 12 warns falsely on the cleanup of a nested temporary.
        platform::KeychainAttributes attributes{.service = std::string(service), .account = std::string(key)};
        status = keychain.add(platform::KeychainItem{.attributes = std::move(attributes), .data = std::string(value)});
    }
    if (status == KeychainStatus::duplicateItem) {
        status = keychain.update(itemQuery(key), change);
    }
    // The status of the last call made: when the add met a duplicate, the second update alone
    // decides whether store reports an error.
    return status;
}

// Writes and prints the set-error line on failure; true when stored.
bool store(std::string_view value, std::string_view key)
{
    const auto status = write(*platform::Keychain::shared(), value, key);
    if (status != KeychainStatus::success) {
        platform::Console::write("[Keychain] Set error for " + std::string(key) + ": " +
                                 std::to_string(platform::code(status)));
    }
    return status == KeychainStatus::success;
}

} // namespace

std::optional<std::string> apiKey(std::string_view name, std::string_view envName)
{
    // An item holding an empty string counts as missing here, although get returns it as a value;
    // the environment then gets its turn.
    if (auto stored = get(name); stored && !stored->empty()) {
        return stored;
    }
    auto fromEnvironment = platform::Env::process().nonEmpty(std::string(envName));
    if (!fromEnvironment) {
        return std::nullopt;
    }
    // A failed write costs only the saving: the caller still receives the environment's key, and
    // the next call finds nothing stored and tries again.
    if (store(*fromEnvironment, name)) {
        platform::Console::write("[Keychain] Saved " + std::string(name) + " from env to Keychain");
    }
    return fromEnvironment;
}

std::optional<std::string> get(std::string_view key)
{
    auto query = itemQuery(key);
    // Asks for the item's bytes along with the match; the code below needs them in the result.
    query.returnData = true;
    const auto result = platform::Keychain::shared()->copyMatching(query);
    if (result.status != KeychainStatus::success || !result.data()) {
        return std::nullopt;
    }
    return KeychainText::utf8(*result.data());
}

void set(std::string_view value, std::string_view key)
{
    store(value, key);
}

void remove(std::string_view key)
{
    platform::Keychain::shared()->deleteItems(itemQuery(key));
}

} // namespace tarnwell::KeychainHelper
