#include "TarnwellCore/Commercial/SyncPreferenceStore.hpp"

#include <memory>
#include <string>

#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Security/Sha256.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"

namespace tarnwell::SyncPreferenceStore {
namespace {

constexpr std::string_view keyPrefix = "sync.history.enabled.";
constexpr std::string_view updatedAtSuffix = ".updatedAt";
// Hexadecimal digits of the identity's digest in a key: plenty to keep identities apart.
constexpr std::size_t digestDigits = 32;

std::string enabledKey(std::string_view uuid)
{
    return std::string(keyPrefix) + platform::Sha256::hexDigest(uuid).substr(0, digestDigits);
}

std::string updatedAtKey(std::string_view uuid)
{
    return enabledKey(uuid) + std::string(updatedAtSuffix);
}

// Moves the pair that earlier versions kept under the identity itself to its derived keys, once;
// a pair already under the derived keys wins.
void migrateLegacyKeys(platform::UserDefaults& suite, std::string_view uuid)
{
    const std::string legacyEnabled = std::string(keyPrefix) + std::string(uuid);
    const std::string legacyUpdatedAt = legacyEnabled + std::string(updatedAtSuffix);
    if (!suite.contains(legacyEnabled) && !suite.contains(legacyUpdatedAt)) {
        return;
    }
    if (!suite.contains(enabledKey(uuid)) && suite.contains(legacyEnabled)) {
        suite.set(enabledKey(uuid), suite.boolValue(legacyEnabled));
        suite.set(updatedAtKey(uuid), suite.integer(legacyUpdatedAt));
    }
    suite.remove(legacyEnabled);
    suite.remove(legacyUpdatedAt);
}

// The suite with this identity's keys migrated; none when it cannot be opened.
std::shared_ptr<platform::UserDefaults> suiteFor(std::string_view uuid)
{
    auto suite = platform::UserDefaults::suite(suiteName);
    if (suite) {
        migrateLegacyKeys(*suite, uuid);
    }
    return suite;
}

} // namespace

bool isEnabled(std::string_view uuid)
{
    const auto suite = suiteFor(uuid);
    const auto key = enabledKey(uuid);
    return !suite || !suite->contains(key) || suite->boolValue(key);
}

std::int64_t updatedAt(std::string_view uuid)
{
    const auto suite = suiteFor(uuid);
    return suite ? suite->integer(updatedAtKey(uuid)) : 0;
}

void setEnabled(bool enabled, std::int64_t updatedAt, std::string_view uuid)
{
    if (const auto suite = suiteFor(uuid)) {
        suite->set(enabledKey(uuid), enabled);
        suite->set(updatedAtKey(uuid), updatedAt);
    }
}

bool isHistoryUploadEnabled()
{
    const auto bearer = AIProxyRouting::accountBearer();
    return bearer && isEnabled(*bearer);
}

} // namespace tarnwell::SyncPreferenceStore
