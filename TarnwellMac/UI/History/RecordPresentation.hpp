#pragma once

#include "TarnwellStorage/TranscriptionRecord.hpp"

#include <string>
#include <string_view>

// What the History screen shows of one record, decided without any widget.
namespace tarnwell::RecordPresentation {

// The row's dot: green from 0.75, orange from 0.6, red below (and for a confidence that is no number).
enum class ConfidenceDot { green, orange, red };
ConfidenceDot confidenceDot(double confidence);

// A recording that nothing could transcribe yet: no text at all (and none the user set), waiting
// for the cloud retry.
bool awaitsTranscription(const TranscriptionRecord& record);
inline constexpr std::string_view awaitingTranscriptionText = "Not transcribed yet — waiting for the service";
// A recording whose cloud transcription came back blank, with no text of its own: final.
bool heardNothing(const TranscriptionRecord& record);
inline constexpr std::string_view nothingHeardText = "Nothing was heard in this recording";
// The list row's text: displayText, or awaitingTranscriptionText for a record awaiting
// transcription, or nothingHeardText for one in which nothing was heard.
std::string rowText(const TranscriptionRecord& record);

// The detail's first text: a non-empty correctedText, else a non-empty formattedText, else displayText.
const std::string& bodyText(const TranscriptionRecord& record);
// "Formatted" when formattedText is present and not empty, else "Text".
std::string_view bodySectionTitle(const TranscriptionRecord& record);
// "OK" is offered only for a "swipe" record still labelled "accepted".
bool offersConfirm(const TranscriptionRecord& record);
inline constexpr std::string_view neverUploadedText = "Not uploaded — no text to send";
// "Synced" for an uploaded record, neverUploadedText for one with nothing to upload (see
// TranscriptionRecord::hasNothingToUpload), else "Pending".
std::string_view syncText(const TranscriptionRecord& record);
// A count of milliseconds with its unit: "412ms".
std::string millisecondsText(std::int64_t milliseconds);

} // namespace tarnwell::RecordPresentation
