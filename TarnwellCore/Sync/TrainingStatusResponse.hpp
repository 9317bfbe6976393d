#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwell {

// The server's advice on training a personal adapter.
struct TrainingStatusResponse {
    bool should_train = false;
    std::int64_t new_samples_count = 0;
    std::int64_t corrected_samples_count = 0;
    std::optional<std::string> last_training_date; // text as the server sends it
    std::string reason;
};

void to_json(nlohmann::ordered_json& json, const TrainingStatusResponse& response);
void from_json(const nlohmann::json& json, TrainingStatusResponse& response);

} // namespace tarnwell
