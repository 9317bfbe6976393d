// The dictation controller's records: the record and its recording stored before the paste, and
// the later writes of the cloud side into the same record.
#include "TarnwellMac/App/DictationManager.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"
#include "Platform/Runtime/RunBlocking.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "TarnwellMac/App/DictationTiming.hpp"

namespace tarnwell {

platform::Task<TranscriptionRecord> DictationManager::persistRecordAndAudio(TranscriptionRecord record,
                                                                            std::vector<float> samples)
{
    // Off the main executor, but awaited: the history holds the record and its recording before
    // the text reaches the target application.
    auto write = [record = std::move(record), samples = std::move(samples), db = dbManager_, log = log_] {
        if (db) {
            try {
                db->save(record);
            } catch (const std::exception& error) {
                log.error("[Dictation] CRITICAL: corpus save failed, record lost: %{public}s",
                          std::string(error.what()));
            }
        }
        // A recording that cannot be written is not worth holding the paste for.
        const std::vector<std::uint8_t> wav =
            AudioStorage::samplesToWAV(samples, static_cast<std::uint32_t>(platform::speechSampleRate));
        AudioStorage::writeRecording(record.id, wav);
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

} // namespace tarnwell
