/*
 * Reads the payload that a prompt suggestion carries as JSON text, and writes it back as an
 * object. of() checks the kind, parses the text and has get() call from_json, where a missing or
 * mistyped field throws; of() turns that into an absent result.
 */
#include "TarnwellCore/Weekly/PromptPayload.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {

std::optional<PromptPayload> PromptPayload::of(const WeeklySuggestion& suggestion)
{
    if (suggestion.type != SuggestionKind::prompt) {
        return std::nullopt;
    }
    try {
        return WireJson::parseObject(suggestion.payloadJson).get<PromptPayload>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

void to_json(nlohmann::ordered_json& json, const PromptPayload& payload)
{
    using WireJson::putIfPresent;
    json = nlohmann::ordered_json::object();
    json["prompt_key"] = payload.promptKey;
    putIfPresent(json, "current_snippet", payload.currentSnippet);
    json["suggested_snippet"] = payload.suggestedSnippet;
    putIfPresent(json, "reason", payload.reason);
    // Written even when the list is empty, because from_json requires the key.
    json["example_record_ids"] = payload.exampleRecordIds;
    putIfPresent(json, "stale_reference", payload.staleReference);
}

void from_json(const nlohmann::json& json, PromptPayload& payload)
{
    using namespace WireJson;
    // Looked up first and converted only when present, so that an explicit false stays distinct
    // from an absent key, while a value that is not a boolean throws.
    const auto* stale = optional(json, "stale_reference");
    payload = PromptPayload{.promptKey = requiredString(json, "prompt_key"),
                            .currentSnippet = optionalString(json, "current_snippet"),
                            .suggestedSnippet = requiredString(json, "suggested_snippet"),
                            .reason = optionalString(json, "reason"),
                            .exampleRecordIds = requiredStringArray(json, "example_record_ids"),
                            .staleReference = stale ? std::optional(asBool(*stale, "stale_reference")) : std::nullopt};
}

} // namespace tarnwell
