#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "TarnwellCore/Sync/SyncRecord.hpp"

namespace tarnwell {

// The body of one history upload.
struct SyncRequest {
    std::string device_id;
    std::vector<SyncRecord> records;
};

void to_json(nlohmann::ordered_json& json, const SyncRequest& request);
void from_json(const nlohmann::json& json, SyncRequest& request);

} // namespace tarnwell
