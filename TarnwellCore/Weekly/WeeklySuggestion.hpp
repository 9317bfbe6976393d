#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "TarnwellCore/Weekly/SuggestionKind.hpp"
#include "TarnwellCore/Weekly/SuggestionStatus.hpp"

namespace tarnwell {

// One suggestion of a weekly report: a vocabulary term to add or a prompt change, identified by
// the server's id.
struct WeeklySuggestion {
    std::string id;
    SuggestionKind type = SuggestionKind::term;
    std::string payloadJson; // the text of a JSON object whose form `type` names
    SuggestionStatus status = SuggestionStatus::pending;
    std::optional<std::int64_t> decidedAt; // server timestamp, carried as is

    friend bool operator==(const WeeklySuggestion&, const WeeklySuggestion&) = default;
};

// Keys "id", "type", "status", "payload_json", "decided_at" (left out when absent).
void to_json(nlohmann::ordered_json& json, const WeeklySuggestion& suggestion);
void from_json(const nlohmann::json& json, WeeklySuggestion& suggestion);

} // namespace tarnwell
