#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TarnwellCore/Sync/PromptConfig.hpp"

namespace tarnwell {

// The body of a prompt configuration update. The server refuses it (409) when its version is no
// longer `expected_version`.
struct PromptConfigUpdate {
    std::optional<std::string> normalization_system;
    std::optional<std::string> edit_system;
    std::optional<std::vector<PromptConfig::Term>> terms;
    std::int64_t expected_version = 0;
    std::optional<std::string> resolved_suggestion_id;
};

void to_json(nlohmann::ordered_json& json, const PromptConfigUpdate& update);
void from_json(const nlohmann::json& json, PromptConfigUpdate& update);

} // namespace tarnwell
