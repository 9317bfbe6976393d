#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace tarnwell {

// The server's answer to one upload (also the sums the uploader returns over several chunks).
struct SyncResponse {
    std::int64_t accepted = 0;
    std::optional<std::int64_t> skipped; // kept by the server's last-writer-wins guard
    std::int64_t duplicates = 0;

    friend bool operator==(const SyncResponse&, const SyncResponse&) = default;
};

void to_json(nlohmann::ordered_json& json, const SyncResponse& response);
void from_json(const nlohmann::json& json, SyncResponse& response);

} // namespace tarnwell
