#include "TarnwellMac/App/InterruptedRecordings.hpp"

#include "Platform/Audio/WavError.hpp"
#include "Platform/Audio/WavFile.hpp"
#include "Platform/Foundation/Console.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "TarnwellMac/App/DictationRecordBuilder.hpp"
#include "TarnwellMac/App/HistoryErasure.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell::InterruptedRecordings {

namespace {

void leaveAlone(const std::string& id, const std::string& why)
{
    platform::Console::write("[AudioStorage] Recording " + id + " has no record but cannot be taken in (" + why +
                             ") — left as it is");
}

// The record of a recording found without one; none, with a log line, when its file does not
// read as audio.
std::optional<TranscriptionRecord> recordFor(const std::string& id, platform::Clock::WallTimePoint now)
{
    const std::optional<std::filesystem::path> file = AudioStorage::audioFile(id);
    const std::optional<platform::Clock::WallTimePoint> written = AudioStorage::writtenAt(id);
    if (!file || !written) {
        leaveAlone(id, "its file cannot be read");
        return std::nullopt;
    }
    try {
        // The reader refuses a rate of 0.
        const platform::WavAudio audio = platform::WavFile::read(*file);
        const auto durationMs = static_cast<std::int64_t>(audio.frameCount() * 1000 / audio.sampleRate);
        return DictationRecordBuilder::recoveredRecord(id, durationMs, *written, now);
    } catch (const platform::WavError& error) {
        leaveAlone(id, error.what());
        return std::nullopt;
    }
}

// The deletion of one record cut short: its record, then its copies, then its recording, which
// stays set aside for the next start while a copy is left. True when it is finished.
bool finishRecordDeletion(DatabaseManager& db, const std::string& id)
{
    db.deleteRecord(id);
    try {
        HistoryErasure::removeRecordCopies(db, id);
    } catch (const std::exception&) {
        platform::Console::write("[AudioStorage] Record " + id + " is deleted, but a copy of it is left on this device (" +
                                 platform::describe(std::current_exception()) + "); the next start removes it");
        return false;
    }
    platform::Console::write("[AudioStorage] Finished the deletion of record " + id + " that was cut short");
    return true;
}

// A deletion sets the recordings aside before their records go; one cut short is finished here,
// records first, so that what the user deleted neither comes back nor stays half there.
void finishInterruptedDeletions(DatabaseManager& db)
{
    HistoryErasure::finishCutShort(db);
    bool allFinished = true;
    for (const std::string& id : AudioStorage::recordingsSetAside()) {
        allFinished = finishRecordDeletion(db, id) && allFinished;
    }
    if (allFinished) AudioStorage::removeRecordingsSetAside();
}

} // namespace

Outcome adopt(DatabaseManager& db, platform::Clock::WallTimePoint now)
{
    finishInterruptedDeletions(db);
    std::vector<TranscriptionRecord> records;
    for (const std::string& id : db.idsWithoutRecord(AudioStorage::recordingIds())) {
        if (std::optional<TranscriptionRecord> record = recordFor(id, now)) {
            records.push_back(std::move(*record));
        }
    }
    Outcome outcome;
    // Never over a record: the recording's own record is the better one.
    outcome.adopted = static_cast<int>(db.insertPulled(records));
    for (const TranscriptionRecord& record : records) {
        platform::Console::write("[AudioStorage] Recording " + record.id +
                                 " recovered after an interruption — kept for the cloud retry");
    }
    outcome.removedTemporaries = AudioStorage::removeInterruptedWrites();
    if (outcome.removedTemporaries > 0) {
        platform::Console::print("[AudioStorage] Removed %d unfinished recording file(s) an interruption left",
                                 outcome.removedTemporaries);
    }
    return outcome;
}

} // namespace tarnwell::InterruptedRecordings
