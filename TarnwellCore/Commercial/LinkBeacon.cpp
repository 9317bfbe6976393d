/*
 * Converts a beacon to and from its JSON object, where `token` is written in every case and must
 * be there on reading, while the other keys may be missing.
 */
#include "TarnwellCore/Commercial/LinkBeacon.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {

void to_json(nlohmann::ordered_json& json, const LinkBeacon& beacon)
{
    json = nlohmann::ordered_json::object();
    WireJson::putIfPresent(json, "v", beacon.v);
    json["token"] = beacon.token;
    WireJson::putIfPresent(json, "ownerLabel", beacon.ownerLabel);
    WireJson::putIfPresent(json, "issuedAt", beacon.issuedAt);
}

void from_json(const nlohmann::json& json, LinkBeacon& beacon)
{
    // All fields are decoded before the assignment, so a throw leaves `beacon` as it was.
    beacon = LinkBeacon{.v = WireJson::optionalInteger(json, "v"),
                        .token = WireJson::requiredString(json, "token"),
                        .ownerLabel = WireJson::optionalString(json, "ownerLabel"),
                        .issuedAt = WireJson::optionalString(json, "issuedAt")};
}

} // namespace tarnwell
