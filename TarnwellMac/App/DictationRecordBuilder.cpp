/*
 * Builds the transcription records that the dictation paths store, without saving anything or
 * reading the clock: the caller passes the time in. All start from one base with a fresh id and an
 * upload due. Records made from cloud text are marked normalized, while local, untranscribed and
 * recovered ones are marked pending, which leaves them open to a later cloud result.
 */
#include "TarnwellMac/App/DictationRecordBuilder.hpp"

#include "Platform/Foundation/Uuid.hpp"
#include "TarnwellCore/Models/ConfidenceAnalyzer.hpp"

namespace tarnwell::DictationRecordBuilder {

namespace {

// What the cloud and chunked roads are credited with: the cloud transcript carries no confidence.
constexpr double cloudConfidence = 0.95;
constexpr std::string_view cloudLanguage = "auto";

TranscriptionRecord newRecord(std::int64_t audioDurationMs, platform::Dates::TimePoint now)
{
    TranscriptionRecord record;
    record.id = platform::Uuid::random().uuidString();
    record.label = std::string(RecordLabel::accepted);
    record.audioDurationMs = audioDurationMs;
    record.syncStatus = SyncStatus::needsUpload;
    record.createdAt = now;
    record.updatedAt = now;
    return record;
}

// Shared by the cloud and chunked builders, so the two kinds of record differ only in where their
// transcript came from.
TranscriptionRecord cloudShaped(std::string transcript, std::string normalized, std::int64_t audioDurationMs,
                                platform::Dates::TimePoint now)
{
    TranscriptionRecord record = newRecord(audioDurationMs, now);
    // Copied here because the same transcript is moved into groqText below; swapping the two would
    // leave rawText without its text.
    record.rawText = transcript;
    record.confidence = cloudConfidence;
    record.confidenceLevel = to_string(ConfidenceLevel::silent);
    record.detectedLanguage = std::string(cloudLanguage);
    record.groqText = std::move(transcript);
    record.groqNormalizedText = std::move(normalized);
    record.groqStatus = GroqStatus::normalized;
    return record;
}

} // namespace

TranscriptionRecord localRecord(const MacLocalPipelineResult& local, std::int64_t audioDurationMs,
                                platform::Dates::TimePoint now)
{
    TranscriptionRecord record = newRecord(audioDurationMs, now);
    const TranscriptionResult& transcription = local.transcription;
    record.rawText = transcription.rawText;
    // Left unset when the text equals the raw transcript, so a value here means that something was
    // changed.
    if (local.text != transcription.rawText) {
        record.normalizedText = local.text;
    }
    record.confidence = transcription.confidence;
    record.confidenceLevel = to_string(ConfidenceAnalyzer::analyze(transcription.confidence));
    record.detectedLanguage = transcription.language;
    record.inferenceTimeMs = transcription.processingTimeMs;
    record.groqStatus = GroqStatus::pending;
    return record;
}

TranscriptionRecord cloudRecord(const MacCloudPipelineResult& cloud, std::int64_t audioDurationMs,
                                platform::Dates::TimePoint now)
{
    return cloudShaped(cloud.groqText, cloud.normalized, audioDurationMs, now);
}

TranscriptionRecord chunkedRecord(const std::string& joinedTranscript, const std::string& normalized,
                                  std::int64_t audioDurationMs, platform::Dates::TimePoint now)
{
    return cloudShaped(joinedTranscript, normalized, audioDurationMs, now);
}

TranscriptionRecord untranscribedRecord(std::int64_t audioDurationMs, platform::Dates::TimePoint now)
{
    TranscriptionRecord record = newRecord(audioDurationMs, now);
    // No transcript means no confidence to judge, so the level is the one the analyzer gives for
    // zero.
    record.confidenceLevel = to_string(ConfidenceAnalyzer::analyze(0));
    record.groqStatus = GroqStatus::pending;
    return record;
}

// An untranscribed record under an existing id. For audio recorded at 09:00 and recovered at
// 12:00, createdAt is 09:00 and updatedAt stays 12:00.
TranscriptionRecord recoveredRecord(std::string id, std::int64_t audioDurationMs, platform::Dates::TimePoint recordedAt,
                                    platform::Dates::TimePoint now)
{
    TranscriptionRecord record = untranscribedRecord(audioDurationMs, now);
    record.id = std::move(id);
    record.createdAt = recordedAt;
    return record;
}

} // namespace tarnwell::DictationRecordBuilder
