#pragma once

#include "Platform/Database/Database.hpp"
#include "Platform/Database/PersistenceContainer.hpp"
#include "Platform/Database/QueryRequest.hpp"
#include "Platform/Database/Row.hpp"
#include "Platform/Foundation/Dates.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// Codes of `TranscriptionRecord::groqStatus`: the progress of the cloud steps.
namespace GroqStatus {
inline constexpr std::int64_t pending = 0;     // cloud transcription not done yet
inline constexpr std::int64_t transcribed = 1; // groqText stored, clean-up outstanding
inline constexpr std::int64_t normalized = 2;  // groqNormalizedText (and formattedText) stored
inline constexpr std::int64_t failed = 3;      // to be retried
inline constexpr std::int64_t abandoned = 4;   // not retried
} // namespace GroqStatus

// Values of `TranscriptionRecord::groqFailReason` that History tells apart.
namespace GroqFailReason {
// Abandoned: the cloud transcription of the recording came back blank. A blank answer is an
// answer, so the record is final; it keeps its recording.
inline constexpr std::string_view nothingHeard = "nothing heard";
} // namespace GroqFailReason

// Codes of `TranscriptionRecord::syncStatus`.
namespace SyncStatus {
inline constexpr std::int64_t needsUpload = 0;
inline constexpr std::int64_t uploaded = 2;
} // namespace SyncStatus

// Values of `TranscriptionRecord::label`.
namespace RecordLabel {
inline constexpr std::string_view accepted = "accepted";
inline constexpr std::string_view corrected = "corrected";
} // namespace RecordLabel

// One dictation, stored as one row of table "transcriptionRecord". Fields are in storage order,
// which is also the order of the serialisation keys (`codingKeys`); rows are matched to fields by
// column name, since the table's physical column order differs.
struct TranscriptionRecord {
    using Date = platform::Dates::TimePoint;

    static constexpr std::string_view databaseTableName = "transcriptionRecord";
    static constexpr std::string_view databasePrimaryKey = "id";
    static constexpr std::array<std::string_view, 22> codingKeys = {"id",
                                                                    "rawText",
                                                                    "normalizedText",
                                                                    "correctedText",
                                                                    "confidence",
                                                                    "confidenceLevel",
                                                                    "label",
                                                                    "detectedLanguage",
                                                                    "audioDurationMs",
                                                                    "inferenceTimeMs",
                                                                    "groqText",
                                                                    "groqNormalizedText",
                                                                    "groqStatus",
                                                                    "groqFailReason",
                                                                    "formattedText",
                                                                    "syncStatus",
                                                                    "createdAt",
                                                                    "updatedAt",
                                                                    "observedEditedText",
                                                                    "observedEditDistanceRatio",
                                                                    "observationEndReason",
                                                                    "observationEndedAt"};

    std::string id;
    std::string rawText;
    std::optional<std::string> normalizedText;
    std::optional<std::string> correctedText;
    double confidence = 0;
    std::string confidenceLevel;
    std::string label;
    std::string detectedLanguage;
    std::int64_t audioDurationMs = 0;
    std::int64_t inferenceTimeMs = 0;
    std::optional<std::string> groqText;
    std::optional<std::string> groqNormalizedText;
    std::int64_t groqStatus = 0;
    std::optional<std::string> groqFailReason;
    std::optional<std::string> formattedText;
    std::int64_t syncStatus = 0;
    Date createdAt{};
    Date updatedAt{};
    std::optional<std::string> observedEditedText;
    std::optional<double> observedEditDistanceRatio;
    std::optional<std::string> observationEndReason;
    std::optional<Date> observationEndedAt;

    // The first present of correctedText, groqNormalizedText, groqText, normalizedText, else
    // rawText. Presence decides: an empty text that is present is shown.
    const std::string& displayText() const;
    // Whether the record holds text an upload can send: the user's correction, or a shown text
    // that is not empty.
    bool holdsText() const;
    // A record without text that the cloud steps are done with (cleaned to nothing, or abandoned,
    // as when nothing was heard): no upload will ever send it.
    bool hasNothingToUpload() const;

    // Whether `id` can name a record: it also names the record's audio file, so it holds no "/"
    // and no NUL byte.
    static bool isUsableId(std::string_view id);

    // Row mapping. fromRow throws platform::DatabaseError when a non-optional column is missing,
    // NULL or of the wrong type.
    static TranscriptionRecord fromRow(const platform::Row& row);
    void encode(platform::PersistenceContainer& container) const;

    // Canned requests, run by the caller inside a read.
    static platform::QueryRequest<TranscriptionRecord> orderedByDate();
    static platform::QueryRequest<TranscriptionRecord> unsynced();
    // The unsynced records that hold text (the user's correction, or a shown text that is not
    // empty): a kept recording not transcribed yet would reach the service as a blank dictation.
    static platform::QueryRequest<TranscriptionRecord> readyForUpload();
    // The unsynced records without text that still wait for their transcription: not those the
    // cloud steps have finished with (cleaned, or abandoned, as when nothing was heard).
    static platform::QueryRequest<TranscriptionRecord> awaitingTranscription();
    // The unsynced records that hasNothingToUpload: the rest of those readyForUpload leaves out.
    static platform::QueryRequest<TranscriptionRecord> nothingToUpload();
    static platform::QueryRequest<TranscriptionRecord> corrected();
    // 0 when the table is empty, else rows with a correctedText divided by all rows.
    static double correctionRate(platform::Database& database);
    static std::int64_t totalCount(platform::Database& database);
    // Nothing when the table is empty.
    static std::optional<double> averageConfidence(platform::Database& database);

    friend bool operator==(const TranscriptionRecord&, const TranscriptionRecord&) = default;
};

} // namespace tarnwell
