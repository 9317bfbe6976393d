#pragma once

#include "Platform/Foundation/Dates.hpp"
#include "TarnwellMac/App/MacCloudPipelineResult.hpp"
#include "TarnwellMac/App/MacLocalPipelineResult.hpp"
#include "TarnwellStorage/TranscriptionRecord.hpp"

#include <cstdint>
#include <string>

// The records a dictation stores: one per pasted transcript, with a new upper-case UUID, label
// "accepted", sync status "needs upload" and both dates set to `now`.
namespace tarnwell::DictationRecordBuilder {

// The confidence, band and language of the on-device result; cloud status pending.
TranscriptionRecord localRecord(const MacLocalPipelineResult& local, std::int64_t audioDurationMs,
                                platform::Dates::TimePoint now);

// The cloud transcript and its clean-up (cloud status "normalized"), with the fixed confidence
// the cloud road is credited with. The formatted variant is written later, by its own update.
TranscriptionRecord cloudRecord(const MacCloudPipelineResult& cloud, std::int64_t audioDurationMs,
                                platform::Dates::TimePoint now);

// The chunked road's joined transcript and its clean-up; otherwise as a cloud record.
TranscriptionRecord chunkedRecord(const std::string& joinedTranscript, const std::string& normalized,
                                  std::int64_t audioDurationMs, platform::Dates::TimePoint now);

// A recording nothing could transcribe: no text yet, cloud status pending, so the cloud retry
// pass transcribes its stored WAV.
TranscriptionRecord untranscribedRecord(std::int64_t audioDurationMs, platform::Dates::TimePoint now);

// A recording found without its record (a kill came between writing the two): an untranscribed
// record under the recording's id, made when the recording was written and last changed `now`.
TranscriptionRecord recoveredRecord(std::string id, std::int64_t audioDurationMs, platform::Dates::TimePoint recordedAt,
                                    platform::Dates::TimePoint now);

} // namespace tarnwell::DictationRecordBuilder
