/*
 * Supplies the sample data and the failure output that the storage tests share. Records and server
 * rows are built from an id plus fixed values, so a test can build the same record again as its
 * expected value and change only the fields it cares about. Dates are offsets from one fixed
 * start, which keeps results independent of the real time. The printer sits in the record's own
 * namespace because GoogleTest finds it by argument-dependent lookup.
 */
#pragma once

#include "TarnwellStorage/TranscriptionRecord.hpp"

#include "Platform/Foundation/Dates.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ostream>
#include <string>

namespace tarnwell {

// Readable failures: every field, by name.
inline void PrintTo(const TranscriptionRecord& record, std::ostream* out)
{
    // Present values are quoted, so an empty string prints as "" and the text nil as "nil", both
    // distinct from a missing value.
    const auto text = [](const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "nil"; };
    // Fractions are kept because test dates may differ by single milliseconds, which whole seconds
    // would hide.
    const auto date = [](const std::optional<TranscriptionRecord::Date>& value) {
        return value ? platform::Dates::iso8601WithFractionalSeconds(*value) : "nil";
    };
    *out << "{id=" << record.id << " rawText=\"" << record.rawText
         << "\" normalizedText=" << text(record.normalizedText) << " correctedText=" << text(record.correctedText)
         << " confidence=" << record.confidence << " confidenceLevel=" << record.confidenceLevel
         << " label=" << record.label << " detectedLanguage=" << record.detectedLanguage
         << " audioDurationMs=" << record.audioDurationMs << " inferenceTimeMs=" << record.inferenceTimeMs
         << " groqText=" << text(record.groqText) << " groqNormalizedText=" << text(record.groqNormalizedText)
         << " groqStatus=" << record.groqStatus << " groqFailReason=" << text(record.groqFailReason)
         << " formattedText=" << text(record.formattedText) << " syncStatus=" << record.syncStatus
         << " createdAt=" << date(record.createdAt) << " updatedAt=" << date(record.updatedAt)
         << " observedEditedText=" << text(record.observedEditedText) << " observedEditDistanceRatio="
         << (record.observedEditDistanceRatio ? std::to_string(*record.observedEditDistanceRatio) : "nil")
         << " observationEndReason=" << text(record.observationEndReason)
         << " observationEndedAt=" << date(record.observationEndedAt) << "}";
}

} // namespace tarnwell

namespace tarnwell::testing {

// A history row as the service's pull sends it, with every required key; `extra` adds or
// overrides keys.
inline nlohmann::json serverRow(const std::string& id, nlohmann::json extra = nlohmann::json::object())
{
    nlohmann::json row = {{"id", id},
                          {"raw_text", "server " + id},
                          {"confidence", 0.75},
                          {"audio_duration_ms", 2000},
                          {"inference_time_ms", 90},
                          {"created_at", "2025-01-31T09:15:02.123Z"},
                          {"updated_at", "2025-02-01T10:00:00Z"}};
    // Keys in `extra` win: {"confidence", 0.9} replaces 0.75, and an unknown key is added. Nested
    // objects are replaced whole, not merged. `extra` must be a JSON object, since update throws
    // on other types.
    row.update(extra);
    return row;
}

// 2025-01-06 00:00:00 UTC, the ManualClock's default wall start.
inline const TranscriptionRecord::Date baseDate{std::chrono::sys_days{std::chrono::year{2025} / 1 / 6}};

// For example, at(27ms) is 2025-01-06 00:00:00.027 UTC. Distinct offsets give records a definite
// order in time, which the default date of makeRecord does not.
inline TranscriptionRecord::Date at(std::chrono::milliseconds offset)
{
    return baseDate + offset;
}

// A fresh record as the pipeline writes it: cloud steps pending, not uploaded.
inline TranscriptionRecord makeRecord(const std::string& id, TranscriptionRecord::Date createdAt = baseDate)
{
    // Designated initializers must follow the declaration order of the fields. Fields not named
    // here keep their defaults, so a new field with another default changes what tests comparing
    // whole records expect.
    return {
        .id = id,
        .rawText = "raw " + id,
        .confidence = 0.5,
        .confidenceLevel = "soft",
        .label = "accepted",
        .detectedLanguage = "en",
        .audioDurationMs = 1200,
        .inferenceTimeMs = 80,
        .groqStatus = 0,
        .syncStatus = 0,
        .createdAt = createdAt,
        .updatedAt = createdAt,
    };
}

} // namespace tarnwell::testing
