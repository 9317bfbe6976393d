/*
 * Turns a stored transcription into its upload form and maps that form to and from JSON. An upload
 * goes from TranscriptionRecord through fromRecord to to_json, and from_json reads the same keys
 * back. The three functions list the fields separately, so a new field has to be added to each:
 * one left out of an initializer takes its default without an error.
 */
#include "TarnwellCore/Sync/SyncRecord.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"
#include "TarnwellStorage/TranscriptionRecord.hpp"

namespace tarnwell {

SyncRecord SyncRecord::fromRecord(const TranscriptionRecord& record)
{
    // Designated initializers must follow the declaration order in SyncRecord, so a reordering
    // there has to be repeated here and in from_json.
    return SyncRecord{.id = record.id,
                      .raw_text = record.rawText,
                      .normalized_text = record.normalizedText,
                      .corrected_text = record.correctedText,
                      .groq_text = record.groqText,
                      .groq_normalized_text = record.groqNormalizedText,
                      .groq_status = record.groqStatus,
                      .groq_fail_reason = record.groqFailReason,
                      .formatted_text = record.formattedText,
                      .confidence = record.confidence,
                      .confidence_level = record.confidenceLevel,
                      .label = record.label,
                      .detected_language = record.detectedLanguage,
                      .audio_duration_ms = record.audioDurationMs,
                      .inference_time_ms = record.inferenceTimeMs,
                      .created_at = record.createdAt,
                      .updated_at = record.updatedAt};
}

void to_json(nlohmann::ordered_json& json, const SyncRecord& record)
{
    using WireJson::putIfPresent;
    // Replaces whatever `json` held; ordered_json then keeps the keys in the order they are
    // assigned below.
    json = nlohmann::ordered_json::object();
    json["id"] = record.id;
    json["raw_text"] = record.raw_text;
    putIfPresent(json, "normalized_text", record.normalized_text);
    putIfPresent(json, "corrected_text", record.corrected_text);
    putIfPresent(json, "groq_text", record.groq_text);
    putIfPresent(json, "groq_normalized_text", record.groq_normalized_text);
    putIfPresent(json, "groq_status", record.groq_status);
    putIfPresent(json, "groq_fail_reason", record.groq_fail_reason);
    putIfPresent(json, "formatted_text", record.formatted_text);
    // From here on the fields are plain values, so an empty label or a duration of 0 is written
    // too.
    json["confidence"] = record.confidence;
    json["confidence_level"] = record.confidence_level;
    json["label"] = record.label;
    json["detected_language"] = record.detected_language;
    json["audio_duration_ms"] = record.audio_duration_ms;
    json["inference_time_ms"] = record.inference_time_ms;
    // Whole seconds only, so a fraction of a second is lost in a round trip through from_json.
    json["created_at"] = WireJson::dateText(record.created_at);
    json["updated_at"] = WireJson::dateText(record.updated_at);
}

void from_json(const nlohmann::json& json, SyncRecord& record)
{
    using namespace WireJson;
    // The temporary is complete before it is assigned, so a throw for a missing required field
    // leaves `record` unchanged. Braced initializers run in order, so with several bad fields the
    // first one listed is reported.
    record = SyncRecord{
        .id = requiredString(json, "id"),
        .raw_text = requiredString(json, "raw_text"),
        .normalized_text = optionalString(json, "normalized_text"),
        .corrected_text = optionalString(json, "corrected_text"),
        .groq_text = optionalString(json, "groq_text"),
        .groq_normalized_text = optionalString(json, "groq_normalized_text"),
        .groq_status = optionalInteger(json, "groq_status"),
        .groq_fail_reason = optionalString(json, "groq_fail_reason"),
        .formatted_text = optionalString(json, "formatted_text"),
        .confidence = requiredDouble(json, "confidence"),
        .confidence_level = requiredString(json, "confidence_level"),
        .label = requiredString(json, "label"),
        .detected_language = requiredString(json, "detected_language"),
        .audio_duration_ms = requiredInteger(json, "audio_duration_ms"),
        .inference_time_ms = requiredInteger(json, "inference_time_ms"),
        .created_at = requiredDate(json, "created_at"),
        .updated_at = requiredDate(json, "updated_at"),
    };
}

} // namespace tarnwell
