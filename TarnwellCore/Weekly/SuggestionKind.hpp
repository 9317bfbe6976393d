#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tarnwell {

// What a weekly suggestion proposes: a vocabulary term or a prompt change. The raw values are the wire's.
enum class SuggestionKind { term, prompt };

std::string_view to_string(SuggestionKind value);
// Only the exact raw values.
std::optional<SuggestionKind> suggestionKindFromString(std::string_view text);

void to_json(nlohmann::ordered_json& json, SuggestionKind value);
// Throws nlohmann::json::exception for anything but one of the raw values.
void from_json(const nlohmann::json& json, SuggestionKind& value);

} // namespace tarnwell
