#include "TarnwellMac/App/HistoryErasure.hpp"

#include "Platform/Database/DatabaseError.hpp"
#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/Dates.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell::HistoryErasure {

namespace {

// The records a deletion cut short covered: those it named; where it named none, those created
// before it set the recordings aside, and none when that moment cannot be read.
std::vector<std::string> recordsCovered(const DatabaseManager& db)
{
    DeletedRecordsList list = AudioStorage::recordsOfAllSetAside();
    if (list.records) {
        return std::move(*list.records);
    }
    const std::optional<platform::Clock::WallTimePoint> setAsideAt = AudioStorage::allSetAsideAt();
    platform::Console::write("[AudioStorage] A deletion of every record cut short " +
                             (list.unreadable.empty() ? std::string("names no records")
                                                      : "has a bad list of records (" + list.unreadable + ")") +
                             "; it covers those created before " +
                             (setAsideAt ? platform::Dates::iso8601(*setAsideAt) : std::string("an unknown moment")));
    return setAsideAt ? db.recordIds(*setAsideAt) : std::vector<std::string>{};
}

} // namespace

std::function<void()> setRecordingsAside(DatabaseManager& db)
{
    std::optional<std::vector<std::string>> deleted;
    try {
        deleted = db.recordIds();
    } catch (const platform::DatabaseError&) {
        // The deletion of the records fails too and puts the recordings back; should a kill come
        // first, the moment they were set aside tells what the deletion covered.
    }
    AudioStorage::setAllAside(deleted);
    return [] {
        if (!AudioStorage::putAllBack()) {
            platform::Console::write("[AudioStorage] Some recordings could not be put back after a failed deletion; "
                                     "the next start finishes the deletion");
        }
    };
}

void removeCopies(DatabaseManager& db)
{
    AudioStorage::markAllSetAsideDeleted();
    db.purgeDeletedCopies();
    AudioStorage::removeAllSetAside();
}

void removeRecordCopies(DatabaseManager& db, const std::string& id)
{
    db.purgeDeletedRecord(id);
    AudioStorage::removeRecordingSetAside(id);
}

void finishCutShort(DatabaseManager& db)
{
    if (!AudioStorage::isAllSetAside()) return;
    db.deleteRecords(recordsCovered(db));
    try {
        removeCopies(db);
    } catch (const std::exception&) {
        platform::Console::write("[AudioStorage] A deletion of every record cut short has deleted its records, but "
                                 "a copy of them is left on this device (" +
                                 platform::describe(std::current_exception()) + "); the next start removes it");
        return;
    }
    platform::Console::write("[AudioStorage] Finished a deletion of every record that was cut short");
}

} // namespace tarnwell::HistoryErasure
