/*
 * Maps suggestion kinds to their wire words and back, with to_string as the one source of the
 * words for both directions.
 */
#include "TarnwellCore/Weekly/SuggestionKind.hpp"

#include <array>
#include <string>

namespace tarnwell {

std::string_view to_string(SuggestionKind value)
{
    switch (value) {
    case SuggestionKind::term:
        return "term";
    case SuggestionKind::prompt:
        return "prompt";
    }
    // Only a value outside the enumerators gets here.
    return "term";
}

std::optional<SuggestionKind> suggestionKindFromString(std::string_view text)
{
    // A kind left out of this list could be written but not read back.
    for (const auto value : std::array{SuggestionKind::term, SuggestionKind::prompt}) {
        if (to_string(value) == text) {
            return value;
        }
    }
    return std::nullopt;
}

void to_json(nlohmann::ordered_json& json, SuggestionKind value)
{
    json = std::string(to_string(value));
}

void from_json(const nlohmann::json& json, SuggestionKind& value)
{
    const auto parsed = json.is_string() ? suggestionKindFromString(json.get<std::string>()) : std::nullopt;
    // Covers both a non-string and an unknown word such as "Term", since case matters; the target
    // keeps its old value.
    if (!parsed) {
        throw nlohmann::json::type_error::create(302, "not a SuggestionKind: " + json.dump(), &json);
    }
    value = *parsed;
}

} // namespace tarnwell
