/*
 * Holds the statistics as plain values and declares the JSON conversions that nlohmann::json finds
 * by argument-dependent lookup, which is why they share the struct's namespace.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace tarnwell {

// The server's statistics of the account's history.
struct ServerStats {
    std::int64_t total_records = 0;
    std::int64_t corrected_count = 0;
    double correction_rate = 0;
    std::optional<double> avg_confidence;
    std::optional<std::int64_t> current_adapter_version;
};

void to_json(nlohmann::ordered_json& json, const ServerStats& stats);
void from_json(const nlohmann::json& json, ServerStats& stats);

} // namespace tarnwell
