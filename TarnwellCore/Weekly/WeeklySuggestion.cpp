/*
 * Converts one suggestion of a weekly report to and from JSON, with kind and status going through
 * their own converters.
 */
#include "TarnwellCore/Weekly/WeeklySuggestion.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {

void to_json(nlohmann::ordered_json& json, const WeeklySuggestion& suggestion)
{
    json = nlohmann::ordered_json::object();
    json["id"] = suggestion.id;
    json["type"] = suggestion.type;
    json["status"] = suggestion.status;
    // Written as a JSON string and not as a nested object, so the payload text passes through
    // unparsed.
    json["payload_json"] = suggestion.payloadJson;
    WireJson::putIfPresent(json, "decided_at", suggestion.decidedAt);
}

void from_json(const nlohmann::json& json, WeeklySuggestion& suggestion)
{
    using namespace WireJson;
    // The payload is taken as plain text here, so malformed content does not fail the suggestion.
    // An unknown kind or status does, and the target then keeps its old value.
    suggestion = WeeklySuggestion{.id = requiredString(json, "id"),
                                  .type = required(json, "type").get<SuggestionKind>(),
                                  .payloadJson = requiredString(json, "payload_json"),
                                  .status = required(json, "status").get<SuggestionStatus>(),
                                  .decidedAt = optionalInteger(json, "decided_at")};
}

} // namespace tarnwell
