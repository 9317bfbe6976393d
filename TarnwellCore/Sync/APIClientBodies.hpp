#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TarnwellCore/Sync/UsageTracker.hpp"

// The small request and answer bodies that single endpoints of APIClient declare for themselves.
// They belong to their endpoint methods only; they are gathered here so that their JSON forms
// live next to each other.
namespace tarnwell::APIClientBodies {

// Request of setSyncPreference.
struct SyncPreferenceBody {
    bool syncEnabled = false;
};

// Answer of getSyncPreference and setSyncPreference.
struct SyncPreferenceResponse {
    bool syncEnabled = false;
    std::int64_t updatedAt = 0; // milliseconds since 1970, as the server keeps it
};

// Answer of deleteServerHistory.
struct DeleteHistoryResponse {
    std::int64_t deleted = 0;
};

// Answer of deleteAccount: rows deleted per kind of server data (the names are the server's).
struct DeleteAccountResponse {
    std::map<std::string, std::int64_t> deleted;
};

// Request of patchSuggestion.
struct SuggestionPatchBody {
    std::string status; // "pending", "accepted" or "rejected"
    std::optional<std::int64_t> expected_config_version;
};

// Request of registerDeviceToken.
struct DeviceTokenBody {
    std::string token;
    std::string platform; // "macos"
};

// Request of reportUsage.
struct UsageReportBody {
    std::string device_id;
    std::vector<UsageTracker::Event> events;
};

void to_json(nlohmann::ordered_json& json, const SyncPreferenceBody& body);
void from_json(const nlohmann::json& json, SyncPreferenceResponse& response);
void from_json(const nlohmann::json& json, DeleteHistoryResponse& response);
void from_json(const nlohmann::json& json, DeleteAccountResponse& response);
void to_json(nlohmann::ordered_json& json, const SuggestionPatchBody& body);
void to_json(nlohmann::ordered_json& json, const DeviceTokenBody& body);
void to_json(nlohmann::ordered_json& json, const UsageReportBody& body);

} // namespace tarnwell::APIClientBodies
