#pragma once

#include "Platform/Runtime/Clock.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

// Recordings a kill separated from their records. A dictation writes its recording (a hidden
// temporary file renamed into place) before it saves the record, so a kill in between leaves a
// recording that History does not know, or half a write.
namespace tarnwell::InterruptedRecordings {

struct Outcome {
    int adopted = 0;
    int removedTemporaries = 0;
};

// First finishes the deletions a kill cut short (see AudioStorage::setAllAside and
// setRecordingAside): after one of every record, the records it covered are deleted and the
// copies purged (HistoryErasure::finishCutShort); after one of single records, their records are
// deleted and purged from the copies (DatabaseManager::purgeDeletedRecord); then what they set
// aside is removed. Copies that cannot be purged are logged, and what was set aside for them stays
// for the next start. Then takes each recording of the audio folder that has no record into the
// history as a kept recording (untranscribed, cloud state pending, dated when its file was
// written), which the retry passes then transcribe like any other, and removes the temporary files
// of writes cut short. A recording whose file does not read as audio stays as it is, unrecorded,
// with a log line; entries not named as recordings or their temporary files are never touched.
// Call only while nothing writes recordings (the start-up, before dictation can record). Throws
// platform::DatabaseError when the history cannot be read or written: nothing is adopted then, and
// what was set aside and the temporary files are left for the next start.
Outcome adopt(DatabaseManager& db, platform::Clock::WallTimePoint now);

} // namespace tarnwell::InterruptedRecordings
