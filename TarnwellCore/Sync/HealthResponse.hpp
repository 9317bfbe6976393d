#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tarnwell {

// The health check's answer; "ok" means healthy.
struct HealthResponse {
    std::string status;
};

void to_json(nlohmann::ordered_json& json, const HealthResponse& response);
void from_json(const nlohmann::json& json, HealthResponse& response);

} // namespace tarnwell
