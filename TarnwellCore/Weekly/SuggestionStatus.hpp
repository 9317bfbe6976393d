#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tarnwell {

// The decision on a weekly suggestion so far. The raw values are the wire's.
enum class SuggestionStatus { pending, accepted, rejected };

std::string_view to_string(SuggestionStatus value);
// Only the exact raw values.
std::optional<SuggestionStatus> suggestionStatusFromString(std::string_view text);

void to_json(nlohmann::ordered_json& json, SuggestionStatus value);
// Throws nlohmann::json::exception for anything but one of the raw values.
void from_json(const nlohmann::json& json, SuggestionStatus& value);

} // namespace tarnwell
