#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TarnwellCore/Weekly/WeeklySuggestion.hpp"

namespace tarnwell {

// What a term suggestion proposes: write `spokenForm` as `writtenForm`.
struct TermPayload {
    std::string spokenForm;
    std::string writtenForm;
    std::int64_t occurrences = 0;
    std::optional<std::string> reason;
    std::vector<std::string> exampleRecordIds;

    // The payload of a term suggestion; absent for another kind or a payload that does not decode
    // (the suggestion itself stays valid).
    static std::optional<TermPayload> of(const WeeklySuggestion& suggestion);

    friend bool operator==(const TermPayload&, const TermPayload&) = default;
};

// Keys "occurrences", "reason" (left out when absent), "spoken_form", "written_form",
// "example_record_ids".
void to_json(nlohmann::ordered_json& json, const TermPayload& payload);
void from_json(const nlohmann::json& json, TermPayload& payload);

} // namespace tarnwell
