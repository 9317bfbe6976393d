#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace tarnwell {

// The newest trained adapter as the server describes it.
struct AdapterInfo {
    std::int64_t version = 0;
    std::int64_t file_size = 0;
    std::string sha256;
    std::int64_t samples_count = 0;
    std::string created_at; // text as the server sends it
};

void to_json(nlohmann::ordered_json& json, const AdapterInfo& info);
void from_json(const nlohmann::json& json, AdapterInfo& info);

} // namespace tarnwell
