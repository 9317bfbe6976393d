#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "TarnwellCore/Weekly/WeeklySuggestion.hpp"

namespace tarnwell {

// What a prompt suggestion proposes: replace `currentSnippet` (absent or empty: add) of the prompt
// named by `promptKey` with `suggestedSnippet`.
struct PromptPayload {
    std::string promptKey;
    std::optional<std::string> currentSnippet;
    std::string suggestedSnippet;
    std::optional<std::string> reason;
    std::vector<std::string> exampleRecordIds;
    std::optional<bool> staleReference; // carried as is

    // The payload of a prompt suggestion; absent for another kind or a payload that does not
    // decode (the suggestion itself stays valid).
    static std::optional<PromptPayload> of(const WeeklySuggestion& suggestion);

    friend bool operator==(const PromptPayload&, const PromptPayload&) = default;
};

// Keys in declaration order, absent optionals left out.
void to_json(nlohmann::ordered_json& json, const PromptPayload& payload);
void from_json(const nlohmann::json& json, PromptPayload& payload);

} // namespace tarnwell
