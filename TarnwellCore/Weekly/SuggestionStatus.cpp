/*
 * Maps the decision on a suggestion to and from its wire text. to_string holds the only table of
 * texts; parsing searches through it, and both JSON functions go through these two.
 */
#include "TarnwellCore/Weekly/SuggestionStatus.hpp"

#include <array>
#include <string>

namespace tarnwell {

std::string_view to_string(SuggestionStatus value)
{
    switch (value) {
    case SuggestionStatus::pending:
        return "pending";
    case SuggestionStatus::accepted:
        return "accepted";
    case SuggestionStatus::rejected:
        return "rejected";
    }
    // Reached only by a value outside the three enumerators, such as one cast from an integer.
    return "pending";
}

std::optional<SuggestionStatus> suggestionStatusFromString(std::string_view text)
{
    // Comparing against to_string keeps both directions in step, but a new enumerator must also be
    // added to this array or its text will not parse. The match is case-sensitive: "Accepted"
    // gives none.
    for (const auto value :
         std::array{SuggestionStatus::pending, SuggestionStatus::accepted, SuggestionStatus::rejected}) {
        if (to_string(value) == text) {
            return value;
        }
    }
    return std::nullopt;
}

void to_json(nlohmann::ordered_json& json, SuggestionStatus value)
{
    json = std::string(to_string(value));
}

void from_json(const nlohmann::json& json, SuggestionStatus& value)
{
    // A number or null skips get, which would throw its own error, and so ends in the same
    // exception as an unknown text.
    const auto parsed = json.is_string() ? suggestionStatusFromString(json.get<std::string>()) : std::nullopt;
    if (!parsed) {
        throw nlohmann::json::type_error::create(302, "not a SuggestionStatus: " + json.dump(), &json);
    }
    value = *parsed;
}

} // namespace tarnwell
