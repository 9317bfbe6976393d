/*
 * Maps the counts answered to an upload to and from JSON.
 */
#include "TarnwellCore/Sync/SyncResponse.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {

void to_json(nlohmann::ordered_json& json, const SyncResponse& response)
{
    json = nlohmann::ordered_json::object();
    json["accepted"] = response.accepted;
    // Left out when absent, so a reader can tell an unreported count from zero.
    WireJson::putIfPresent(json, "skipped", response.skipped);
    json["duplicates"] = response.duplicates;
}

void from_json(const nlohmann::json& json, SyncResponse& response)
{
    using namespace WireJson;
    // A throw for a missing count leaves `response` unchanged.
    response = SyncResponse{.accepted = requiredInteger(json, "accepted"),
                            .skipped = optionalInteger(json, "skipped"),
                            .duplicates = requiredInteger(json, "duplicates")};
}

} // namespace tarnwell
