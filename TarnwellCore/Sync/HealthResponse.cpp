/*
 * Converts a health answer to and from a JSON object with the single member "status"; writing
 * replaces whatever the target held, reading requires the string.
 */
#include "TarnwellCore/Sync/HealthResponse.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {

void to_json(nlohmann::ordered_json& json, const HealthResponse& response)
{
    json = nlohmann::ordered_json::object();
    json["status"] = response.status;
}

void from_json(const nlohmann::json& json, HealthResponse& response)
{
    response = HealthResponse{.status = WireJson::requiredString(json, "status")};
}

} // namespace tarnwell
