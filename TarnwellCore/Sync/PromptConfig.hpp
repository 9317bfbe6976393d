#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TarnwellCore/Models/Profile.hpp"

namespace tarnwell {

// The account's prompt configuration as the server keeps it; also the form of its local cache.
struct PromptConfig {
    // One vocabulary term; identified by `term`.
    struct Term {
        std::string term;
        std::string hint; // may be empty

        const std::string& id() const { return term; }
        friend bool operator==(const Term&, const Term&) = default;
    };

    std::string normalization_system;
    std::string edit_system;
    std::vector<Term> terms; // in the server's order
    std::optional<std::int64_t> version;
    std::string updated_at; // text as the server sends it
    std::optional<std::string> normalization_format;
    std::optional<std::vector<Profile>> profiles;

    friend bool operator==(const PromptConfig&, const PromptConfig&) = default;
};

void to_json(nlohmann::ordered_json& json, const PromptConfig::Term& term);
void from_json(const nlohmann::json& json, PromptConfig::Term& term);
void to_json(nlohmann::ordered_json& json, const PromptConfig& config);
void from_json(const nlohmann::json& json, PromptConfig& config);

} // namespace tarnwell
