/*
 * Maps an upload body to and from JSON, leaving each record to SyncRecord's own conversions.
 */
#include "TarnwellCore/Sync/SyncRequest.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {

void to_json(nlohmann::ordered_json& json, const SyncRequest& request)
{
    json = nlohmann::ordered_json::object();
    json["device_id"] = request.device_id;
    // Created up front so that a request without records still carries an empty array.
    json["records"] = nlohmann::ordered_json::array();
    for (const auto& record : request.records) {
        json["records"].push_back(record);
    }
}

void from_json(const nlohmann::json& json, SyncRequest& request)
{
    // A reference into `json`, checked to be an array before the device id is read.
    const auto& records = WireJson::required(json, "records");
    if (!records.is_array()) {
        throw nlohmann::json::type_error::create(302, "\"records\" must be an array", &records);
    }
    request = SyncRequest{.device_id = WireJson::requiredString(json, "device_id"),
                          .records = records.get<std::vector<SyncRecord>>()};
}

} // namespace tarnwell
