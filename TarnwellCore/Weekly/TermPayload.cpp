/*
 * Reads and writes the JSON payload that a term suggestion carries as text. TermPayload::of checks
 * the kind, parses the text and decodes it through from_json, while to_json builds the object with
 * its keys in a fixed order.
 */
#include "TarnwellCore/Weekly/TermPayload.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {

std::optional<TermPayload> TermPayload::of(const WeeklySuggestion& suggestion)
{
    // The kind is checked first, so the payload of another kind is never parsed, even if it
    // happens to have the same keys.
    if (suggestion.type != SuggestionKind::term) {
        return std::nullopt;
    }
    try {
        // Malformed text and a failed field decode both end in the handler below; an exception
        // outside the JSON library's family still reaches the caller.
        return WireJson::parseObject(suggestion.payloadJson).get<TermPayload>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

void to_json(nlohmann::ordered_json& json, const TermPayload& payload)
{
    // ordered_json keeps insertion order, so the order of these statements is the order of the
    // keys in the output.
    json = nlohmann::ordered_json::object();
    json["occurrences"] = payload.occurrences;
    WireJson::putIfPresent(json, "reason", payload.reason);
    json["spoken_form"] = payload.spokenForm;
    json["written_form"] = payload.writtenForm;
    json["example_record_ids"] = payload.exampleRecordIds;
}

void from_json(const nlohmann::json& json, TermPayload& payload)
{
    using namespace WireJson;
    payload = TermPayload{.spokenForm = requiredString(json, "spoken_form"),
                          .writtenForm = requiredString(json, "written_form"),
                          .occurrences = requiredInteger(json, "occurrences"),
                          .reason = optionalString(json, "reason"),
                          .exampleRecordIds = requiredStringArray(json, "example_record_ids")};
}

} // namespace tarnwell
