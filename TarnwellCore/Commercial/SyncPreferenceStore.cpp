#include "TarnwellCore/Commercial/SyncPreferenceStore.hpp"

#include <string>

#include "Platform/Foundation/UserDefaults.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"

namespace tarnwell::SyncPreferenceStore {
namespace {

std::string enabledKey(std::string_view uuid)
{
    return "sync.history.enabled." + std::string(uuid);
}

std::string updatedAtKey(std::string_view uuid)
{
    return enabledKey(uuid) + ".updatedAt";
}

} // namespace

bool isEnabled(std::string_view uuid)
{
    const auto suite = platform::UserDefaults::suite(suiteName);
    const auto key = enabledKey(uuid);
    return !suite || !suite->contains(key) || suite->boolValue(key);
}

std::int64_t updatedAt(std::string_view uuid)
{
    const auto suite = platform::UserDefaults::suite(suiteName);
    return suite ? suite->integer(updatedAtKey(uuid)) : 0;
}

void setEnabled(bool enabled, std::int64_t updatedAt, std::string_view uuid)
{
    if (const auto suite = platform::UserDefaults::suite(suiteName)) {
        suite->set(enabledKey(uuid), enabled);
        suite->set(updatedAtKey(uuid), updatedAt);
    }
}

bool isHistoryUploadEnabled()
{
    const auto routing = AIProxyRouting::config();
    return !routing || isEnabled(routing->bearerUUID);
}

} // namespace tarnwell::SyncPreferenceStore
