/*
 * Maps one dictation between its table row and its struct, and decides in two places which of its
 * texts counts: in C++ for a record in memory, in SQL for the canned requests. Both sides take the
 * first text that is present, even an empty one, so a change to the order in displayText() has to
 * be repeated in the SQL conditions. The upload requests all narrow unsynced(), then split its
 * rows by text and by cloud status. The request builders only describe a query, while the
 * statistics run theirs on the database they are given.
 */
#include "TarnwellStorage/TranscriptionRecord.hpp"

#include "Platform/Database/DatabaseDate.hpp"

namespace tarnwell {

namespace {

using platform::Row;

// A record without text, as holdsText() decides it (the COALESCE follows displayText(): presence
// decides).
constexpr const char* withoutText =
    "correctedText IS NULL AND COALESCE(groqNormalizedText, groqText, normalizedText, rawText, '') = ''";

// Optional fields are read when their column is present and left empty when it is not.
template <class T>
std::optional<T> optionalField(const Row& row, std::string_view column)
{
    // Checking for the column first lets a row from a narrower SELECT still be mapped. The caller
    // cannot tell an absent column from a stored NULL, as both come back empty.
    if (!row.hasColumn(column)) {
        return std::nullopt;
    }
    return row.get<std::optional<T>>(column);
}

} // namespace

// The result refers to a string inside this record, so it must not outlive the record or a change
// to that field.
const std::string& TranscriptionRecord::displayText() const
{
    // The order is the precedence. With groqNormalizedText present but "" and groqText "hello",
    // the loop stops at the first and returns "".
    for (const auto* candidate : {&correctedText, &groqNormalizedText, &groqText, &normalizedText}) {
        if (*candidate) {
            return **candidate;
        }
    }
    return rawText;
}

bool TranscriptionRecord::holdsText() const
{
    // A correction counts even when it is empty: the user's choice of "" is text to send, though
    // displayText() is then empty too.
    return correctedText || !displayText().empty();
}

bool TranscriptionRecord::hasNothingToUpload() const
{
    // A failed record without text gives false, because it is still to be retried. syncStatus is
    // not looked at here; nothingToUpload() adds that condition.
    return !holdsText() && (groqStatus == GroqStatus::normalized || groqStatus == GroqStatus::abandoned);
}

TranscriptionRecord TranscriptionRecord::fromRow(const Row& row)
{
    return {
        .id = row.get<std::string>("id"),
        .rawText = row.get<std::string>("rawText"),
        .normalizedText = optionalField<std::string>(row, "normalizedText"),
        .correctedText = optionalField<std::string>(row, "correctedText"),
        .confidence = row.get<double>("confidence"),
        .confidenceLevel = row.get<std::string>("confidenceLevel"),
        .label = row.get<std::string>("label"),
        .detectedLanguage = row.get<std::string>("detectedLanguage"),
        .audioDurationMs = row.get<std::int64_t>("audioDurationMs"),
        .inferenceTimeMs = row.get<std::int64_t>("inferenceTimeMs"),
        .groqText = optionalField<std::string>(row, "groqText"),
        .groqNormalizedText = optionalField<std::string>(row, "groqNormalizedText"),
        .groqStatus = row.get<std::int64_t>("groqStatus"),
        .groqFailReason = optionalField<std::string>(row, "groqFailReason"),
        .formattedText = optionalField<std::string>(row, "formattedText"),
        .syncStatus = row.get<std::int64_t>("syncStatus"),
        .createdAt = row.get<Date>("createdAt"),
        .updatedAt = row.get<Date>("updatedAt"),
        .observedEditedText = optionalField<std::string>(row, "observedEditedText"),
        .observedEditDistanceRatio = optionalField<double>(row, "observedEditDistanceRatio"),
        .observationEndReason = optionalField<std::string>(row, "observationEndReason"),
        .observationEndedAt = optionalField<Date>(row, "observationEndedAt"),
    };
}

bool TranscriptionRecord::isUsableId(std::string_view id)
{
    // The explicit length 2 keeps the NUL in the searched set; built from the literal alone, the
    // view would end at the NUL and hold only "/".
    return id.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// The column names must match those fromRow() reads. A field missing here would not be handed over
// for storage, and a misspelt optional one would read back as empty without an error.
void TranscriptionRecord::encode(platform::PersistenceContainer& container) const
{
    container.set("id", id);
    container.set("rawText", rawText);
    container.set("normalizedText", normalizedText);
    container.set("correctedText", correctedText);
    container.set("confidence", confidence);
    container.set("confidenceLevel", confidenceLevel);
    container.set("label", label);
    container.set("detectedLanguage", detectedLanguage);
    container.set("audioDurationMs", audioDurationMs);
    container.set("inferenceTimeMs", inferenceTimeMs);
    container.set("groqText", groqText);
    container.set("groqNormalizedText", groqNormalizedText);
    container.set("groqStatus", groqStatus);
    container.set("groqFailReason", groqFailReason);
    container.set("formattedText", formattedText);
    container.set("syncStatus", syncStatus);
    container.set("createdAt", createdAt);
    container.set("updatedAt", updatedAt);
    container.set("observedEditedText", observedEditedText);
    container.set("observedEditDistanceRatio", observedEditDistanceRatio);
    container.set("observationEndReason", observationEndReason);
    container.set("observationEndedAt", observationEndedAt);
}

platform::QueryRequest<TranscriptionRecord> TranscriptionRecord::orderedByDate()
{
    // Newest first; records with the same createdAt have no fixed order among themselves.
    return platform::QueryRequest<TranscriptionRecord>::all().order("createdAt DESC");
}

platform::QueryRequest<TranscriptionRecord> TranscriptionRecord::unsynced()
{
    return platform::QueryRequest<TranscriptionRecord>::all().filter("syncStatus = ?", {SyncStatus::needsUpload});
}

platform::QueryRequest<TranscriptionRecord> TranscriptionRecord::readyForUpload()
{
    // The COALESCE follows displayText(): presence decides.
    return unsynced().filter(
        "correctedText IS NOT NULL OR COALESCE(groqNormalizedText, groqText, normalizedText, rawText) <> ''");
}

platform::QueryRequest<TranscriptionRecord> TranscriptionRecord::awaitingTranscription()
{
    // Of the unsynced records readyForUpload leaves out, those the cloud steps are not done with.
    return unsynced()
        .filter(withoutText)
        .filter("groqStatus NOT IN (?, ?)", {GroqStatus::normalized, GroqStatus::abandoned});
}

// Complements awaitingTranscription() on the same text condition: without text, status 4 lands
// here and status 3 there. The status pair must stay equal to the one in hasNothingToUpload().
platform::QueryRequest<TranscriptionRecord> TranscriptionRecord::nothingToUpload()
{
    return unsynced()
        .filter(withoutText)
        .filter("groqStatus IN (?, ?)", {GroqStatus::normalized, GroqStatus::abandoned});
}

platform::QueryRequest<TranscriptionRecord> TranscriptionRecord::corrected()
{
    return platform::QueryRequest<TranscriptionRecord>::all().filter("correctedText IS NOT NULL");
}

double TranscriptionRecord::correctionRate(platform::Database& database)
{
    // This count and the one below are separate queries, so both need to see the same state of the
    // table for the ratio to be consistent.
    const auto total = totalCount(database);
    if (total == 0) {
        return 0;
    }
    // The casts keep the fraction: 3 corrected of 12 gives 0.25, where integer division would give
    // 0.
    return static_cast<double>(corrected().fetchCount(database)) / static_cast<double>(total);
}

std::int64_t TranscriptionRecord::totalCount(platform::Database& database)
{
    return platform::QueryRequest<TranscriptionRecord>::all().fetchCount(database);
}

std::optional<double> TranscriptionRecord::averageConfidence(platform::Database& database)
{
    // SQL's AVG yields NULL over no rows, which becomes the empty optional. The table name is
    // written out here, so it has to follow databaseTableName.
    return database.fetchValue<double>("SELECT AVG(confidence) FROM transcriptionRecord");
}

} // namespace tarnwell
