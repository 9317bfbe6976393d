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
// setRecordingAside): after one of every record, the history is emptied and its copies purged
// (DatabaseManager::purgeDeletedCopies); after one of single records, their records are deleted;
// then what they set aside is removed. Then takes each recording of the audio folder that has no
// record into the history as a kept recording (untranscribed, cloud state pending, dated when its
// file was written), which the retry passes then transcribe like any other, and removes the
// temporary files of writes cut short. A recording whose file does not read as audio stays as it
// is, unrecorded, with a log line; entries not named as recordings or their temporary files are
// never touched. Call only while nothing writes recordings (the start-up, before dictation can
// record). Throws platform::DatabaseError when the history cannot be read or written, or
// std::filesystem::filesystem_error when a backup of a history being emptied cannot be removed:
// nothing is adopted then, and what was set aside and the temporary files are left for the next
// start.
Outcome adopt(DatabaseManager& db, platform::Clock::WallTimePoint now);

} // namespace tarnwell::InterruptedRecordings
