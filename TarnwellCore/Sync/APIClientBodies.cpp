/*
 * Gives the endpoint bodies their JSON forms through the to_json and from_json overloads that
 * nlohmann finds by argument type, so callers just assign a body or decode an answer. Requests are
 * written into ordered_json, which keeps keys in insertion order. Answers are read through the
 * WireJson readers and replace the target as a whole.
 */
#include "TarnwellCore/Sync/APIClientBodies.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell::APIClientBodies {

void to_json(nlohmann::ordered_json& json, const SyncPreferenceBody& body)
{
    json = nlohmann::ordered_json::object();
    json["syncEnabled"] = body.syncEnabled;
}

void from_json(const nlohmann::json& json, SyncPreferenceResponse& response)
{
    response = SyncPreferenceResponse{.syncEnabled = WireJson::requiredBool(json, "syncEnabled"),
                                      .updatedAt = WireJson::requiredInteger(json, "updatedAt")};
}

void from_json(const nlohmann::json& json, DeleteHistoryResponse& response)
{
    response = DeleteHistoryResponse{.deleted = WireJson::requiredInteger(json, "deleted")};
}

void from_json(const nlohmann::json& json, DeleteAccountResponse& response)
{
    const auto& deleted = WireJson::required(json, "deleted");
    // Iterating items() over an array would not fail by itself: [3, 4] would be taken as kinds "0"
    // and "1".
    if (!deleted.is_object()) {
        throw nlohmann::json::type_error::create(302, "\"deleted\" must be an object", &deleted);
    }
    // Filled separately and moved at the end, so a count that throws leaves response unchanged.
    DeleteAccountResponse result;
    for (const auto& [kind, count] : deleted.items()) {
        result.deleted[kind] = WireJson::asInteger(count, kind);
    }
    response = std::move(result);
}

void to_json(nlohmann::ordered_json& json, const SuggestionPatchBody& body)
{
    json = nlohmann::ordered_json::object();
    json["status"] = body.status;
    WireJson::putIfPresent(json, "expected_config_version", body.expected_config_version);
}

void to_json(nlohmann::ordered_json& json, const DeviceTokenBody& body)
{
    json = nlohmann::ordered_json::object();
    json["token"] = body.token;
    json["platform"] = body.platform;
}

void to_json(nlohmann::ordered_json& json, const UsageReportBody& body)
{
    json = nlohmann::ordered_json::object();
    json["device_id"] = body.device_id;
    // Created before the loop so that a report without events still carries an empty array.
    json["events"] = nlohmann::ordered_json::array();
    for (const auto& event : body.events) {
        json["events"].push_back(event);
    }
}

} // namespace tarnwell::APIClientBodies
