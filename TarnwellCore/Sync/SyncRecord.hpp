#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/Dates.hpp"

namespace tarnwell {

struct TranscriptionRecord;

// One dictation record as uploaded to the service's history. Field names are the JSON keys.
struct SyncRecord {
    std::string id;
    std::string raw_text;
    std::optional<std::string> normalized_text;
    std::optional<std::string> corrected_text;
    std::optional<std::string> groq_text;
    std::optional<std::string> groq_normalized_text;
    std::optional<std::int64_t> groq_status;
    std::optional<std::string> groq_fail_reason;
    std::optional<std::string> formatted_text;
    double confidence = 0;
    std::string confidence_level;
    std::string label;
    std::string detected_language;
    std::int64_t audio_duration_ms = 0;
    std::int64_t inference_time_ms = 0;
    platform::Dates::TimePoint created_at{};
    platform::Dates::TimePoint updated_at{};

    // The upload form of a stored record, every field copied unchanged; the upload status and the
    // observed-edit fields stay local.
    static SyncRecord fromRecord(const TranscriptionRecord& record);
};

// Dates are written as ISO 8601 with whole seconds in UTC.
void to_json(nlohmann::ordered_json& json, const SyncRecord& record);
void from_json(const nlohmann::json& json, SyncRecord& record);

} // namespace tarnwell
