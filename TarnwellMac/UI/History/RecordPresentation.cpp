/*
 * Turns a record's stored fields into the words and colours shown for it. The functions keep no
 * state and depend on the record or number passed in, so the list and the detail pane reach the
 * same answer for the same record.
 */
#include "TarnwellMac/UI/History/RecordPresentation.hpp"

#include "TarnwellCore/Models/ConfidenceLevel.hpp"
#include "TarnwellCore/Models/ConfidenceThreshold.hpp"

namespace tarnwell::RecordPresentation {

namespace {

bool presentAndNotEmpty(const std::optional<std::string>& text)
{
    return text && !text->empty();
}

} // namespace

ConfidenceDot confidenceDot(double confidence)
{
    // Both limits are inclusive. A NaN fails both comparisons and so ends as red.
    if (confidence >= ConfidenceThreshold::silent) {
        return ConfidenceDot::green;
    }
    if (confidence >= ConfidenceThreshold::soft) {
        return ConfidenceDot::orange;
    }
    return ConfidenceDot::red;
}

bool awaitsTranscription(const TranscriptionRecord& record)
{
    const bool cloudOutstanding = record.groqStatus == GroqStatus::pending || record.groqStatus == GroqStatus::failed;
    // A correction counts as soon as it is present, even if empty: a user who saved a blank text
    // has settled the record, and it no longer waits.
    return cloudOutstanding && !record.correctedText && record.displayText().empty();
}

bool heardNothing(const TranscriptionRecord& record)
{
    return record.groqStatus == GroqStatus::abandoned && record.groqFailReason == GroqFailReason::nothingHeard &&
           !record.correctedText && record.displayText().empty();
}

std::string rowText(const TranscriptionRecord& record)
{
    if (awaitsTranscription(record)) {
        return std::string(awaitingTranscriptionText);
    }
    // The order of the two tests is free, as one needs a pending or failed status and the other an
    // abandoned one.
    return heardNothing(record) ? std::string(nothingHeardText) : record.displayText();
}

const std::string& bodyText(const TranscriptionRecord& record)
{
    // Empty texts are passed over: with a correction of "" and a formatted "Hi.", the result is
    // "Hi.". It is a reference into `record`, which must outlive its use.
    if (presentAndNotEmpty(record.correctedText)) {
        return *record.correctedText;
    }
    if (presentAndNotEmpty(record.formattedText)) {
        return *record.formattedText;
    }
    return record.displayText();
}

std::string_view bodySectionTitle(const TranscriptionRecord& record)
{
    return presentAndNotEmpty(record.formattedText) ? "Formatted" : "Text";
}

bool offersConfirm(const TranscriptionRecord& record)
{
    return record.confidenceLevel == to_string(ConfidenceLevel::swipe) && record.label == RecordLabel::accepted;
}

std::string_view syncText(const TranscriptionRecord& record)
{
    // Tested first, so an uploaded record reads "Synced" whatever hasNothingToUpload says.
    if (record.syncStatus == SyncStatus::uploaded) {
        return "Synced";
    }
    return record.hasNothingToUpload() ? neverUploadedText : "Pending";
}

std::string millisecondsText(std::int64_t milliseconds)
{
    // No change to larger units: 12500 gives "12500ms".
    return std::to_string(milliseconds) + "ms";
}

} // namespace tarnwell::RecordPresentation
