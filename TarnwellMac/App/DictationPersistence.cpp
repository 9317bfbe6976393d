// The dictation controller's records: the record and its recording stored before the paste, and
// the later writes of the cloud side into the same record.
#include "TarnwellMac/App/DictationManager.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"
#include "Platform/Database/DatabaseError.hpp"
#include "Platform/Foundation/Console.hpp"
#include "Platform/Runtime/RunBlocking.hpp"
#include "Platform/Runtime/TaskContext.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "TarnwellMac/App/DictationRecordBuilder.hpp"
#include "TarnwellMac/App/DictationTiming.hpp"
#include "TarnwellMac/App/RecordingNotKeptError.hpp"

#include <system_error>

namespace tarnwell {

namespace {

// Opens the line that tells what became of a dictation under way at the application's end.
constexpr std::string_view endingPrefix = "[Dictation] Not transcribed (the application is ending) — ";

// The cause in a few words, for the panel: the system's text for a system error, SQLite's own
// for a database error.
std::string reasonOf(const std::exception& error)
{
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return system->code().message();
    }
    if (const auto* database = dynamic_cast<const platform::DatabaseError*>(&error)) {
        return database->message();
    }
    return error.what();
}

// The recording, flushed to disk under a temporary name and renamed into place. Throws
// RecordingNotKeptError saying why it could not be written.
void writeRecording(const TranscriptionRecord& record, const std::vector<float>& samples)
{
    try {
        AudioStorage::storeRecording(record.id, AudioStorage::samplesToWAV(
                                                    samples, static_cast<std::uint32_t>(platform::speechSampleRate)));
    } catch (const std::exception& error) {
        throw RecordingNotKeptError("the audio file could not be written (" + reasonOf(error) + ")");
    }
}

// Throws RecordingNotKeptError saying why the history could not store the record.
void saveRecord(DatabaseManager& db, const TranscriptionRecord& record)
{
    try {
        db.save(record);
    } catch (const std::exception& error) {
        throw RecordingNotKeptError("the history could not store it (" + reasonOf(error) + ")");
    }
}

// The recording (flushed, renamed into place), then the record: a record is only ever stored with
// its audio in place, so a kill between the two leaves no record the retry pass would have to
// abandon. Throws RecordingNotKeptError when either fails, having removed the recording again.
void keepRecording(const std::shared_ptr<DatabaseManager>& db, const TranscriptionRecord& record,
                   const std::vector<float>& samples)
{
    if (!db) {
        throw RecordingNotKeptError("the history is not open");
    }
    writeRecording(record, samples);
    try {
        saveRecord(*db, record);
    } catch (const RecordingNotKeptError&) {
        AudioStorage::deleteRecording(record.id);
        throw;
    }
}

} // namespace

void DictationManager::endKeepsNothing()
{
    if (!platform::isCancelled()) {
        unstored_.reset();
    }
}

void DictationManager::keepUnderWayAtEnd()
{
    std::vector<Unstored> underWay;
    if (unstored_) {
        underWay.push_back(std::move(*unstored_));
        unstored_.reset();
    }
    if (hudState.get().isRecording() && !capturedSelection_ && recorder_) {
        std::vector<float> samples = recorder_->stopRecording();
        if (static_cast<std::int64_t>(samples.size()) >= minimumSampleCount) {
            const std::int64_t durationMs = durationMsOf(samples);
            underWay.push_back({std::move(samples), durationMs});
        }
    }
    cancelPreviousProcessing();
    // On this thread: the main executor closes after this, and nothing it would run comes back.
    for (const Unstored& dictation : underWay) {
        const TranscriptionRecord record =
            DictationRecordBuilder::untranscribedRecord(dictation.audioDurationMs, env_.clock.wallNow());
        try {
            keepRecording(dbManager_, record, dictation.samples);
            platform::Console::write(std::string(endingPrefix) + "recording kept as " + record.id +
                                     " for the cloud retry");
        } catch (const RecordingNotKeptError& error) {
            platform::Console::write(std::string(endingPrefix) + "the recording could not be kept: " + error.what());
        }
    }
}

platform::Task<TranscriptionRecord> DictationManager::persistRecordAndAudio(TranscriptionRecord record,
                                                                            std::vector<float> samples)
{
    endKeepsNothing();
    // Off the main executor, but awaited: the history holds the record and its recording before
    // the text reaches the target application. A failed write does not hold the paste back: the
    // text matters more than its recording.
    auto write = [record = std::move(record), samples = std::move(samples), db = dbManager_, log = log_] {
        try {
            writeRecording(record, samples);
        } catch (const RecordingNotKeptError& error) {
            log.error("[Dictation] recording not stored for %{public}s: %{public}s", record.id,
                      std::string(error.what()));
        }
        if (db) {
            try {
                db->save(record);
            } catch (const std::exception& error) {
                log.error("[Dictation] CRITICAL: corpus save failed, record lost: %{public}s",
                          std::string(error.what()));
            }
        }
        return record;
    };
    co_return co_await platform::runBlocking(env_.backgroundExecutor, std::move(write));
}

platform::Task<TranscriptionRecord> DictationManager::keepRecordAndAudio(TranscriptionRecord record,
                                                                         std::vector<float> samples)
{
    endKeepsNothing();
    auto write = [record = std::move(record), samples = std::move(samples), db = dbManager_] {
        keepRecording(db, record, samples);
        return record;
    };
    co_return co_await platform::runBlocking(env_.backgroundExecutor, std::move(write));
}

void DictationManager::persistLateCloud(const MacCloudPipelineResult& cloud, const std::string& recordId)
{
    if (dbManager_) {
        // The second update runs even when the first failed; neither failure reaches anyone.
        try {
            dbManager_->updateGroqText(recordId, cloud.groqText);
        } catch (const std::exception&) {
        }
        try {
            dbManager_->updateGroqNormalized(recordId, cloud.normalized, cloud.formatted);
        } catch (const std::exception&) {
        }
    }
    postRecordsDidChange();
    postCloudDidAnswer();
    log_.info("[Dictation] Late cloud result stored (DB only) for %{public}s", recordId);
}

void DictationManager::storeFormattedText(const MacCloudPipelineResult& cloud, const std::string& recordId)
{
    if (!cloud.formatted) {
        return;
    }
    if (dbManager_) {
        try {
            dbManager_->updateGroqNormalized(recordId, cloud.normalized, cloud.formatted);
        } catch (const std::exception&) {
        }
    }
    postRecordsDidChange();
}

void DictationManager::recordCloudFailure(const std::string& recordId, const std::string& reason)
{
    if (dbManager_) {
        try {
            dbManager_->markGroqFailed(recordId, reason);
        } catch (const std::exception&) {
        }
    }
    postRecordsDidChange();
}

void DictationManager::postRecordsDidChange()
{
    env_.notifications.post(std::string(AppNotifications::recordsDidChange));
}

void DictationManager::postCloudDidAnswer()
{
    env_.notifications.post(std::string(AppNotifications::cloudDidAnswer));
}

} // namespace tarnwell
