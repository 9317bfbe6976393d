#pragma once

#include "TarnwellStorage/DatabaseManager.hpp"

#include <functional>
#include <string>

// Erasing every record this computer keeps, in an order a kill at any point cannot undo: the
// recordings are set aside with the ids of the records being deleted, then the records deleted,
// then what is left of them removed. The recordings set aside mark a deletion not yet finished,
// which the next start finishes (finishCutShort), deleting only the records it named. A single
// record's deletion removes its copies the same way.
namespace tarnwell::HistoryErasure {

// Sets every recording aside (AudioStorage::setAllAside), naming the records `db` holds now as
// those this deletion covers (none when they cannot be read), and returns the action that puts
// them back, for when the records could not be deleted; that action logs what it could not put
// back. Throws std::filesystem::filesystem_error when the recordings cannot be moved: nothing
// moved then.
std::function<void()> setRecordingsAside(DatabaseManager& db);

// Once the records are deleted: notes so beside the recordings set aside, so that no start
// deletes records for this deletion again; removes the start-up backups and empties the
// write-ahead log (DatabaseManager::purgeDeletedCopies), then the recordings set aside. Throws
// what purgeDeletedCopies throws, or std::filesystem::filesystem_error when the recordings set
// aside cannot be removed; the next start tries again, deleting no record.
void removeCopies(DatabaseManager& db);

// Once the record `id` is deleted: purges its copies (DatabaseManager::purgeDeletedRecord), then
// removes its recording set aside (AudioStorage::removeRecordingSetAside). Throws what
// purgeDeletedRecord throws: the recording stays set aside then, and the purge noted, for the
// next start to finish the deletion.
void removeRecordCopies(DatabaseManager& db, const std::string& id);

// Finishes a deletion of every record that was cut short (a kill, or copies that could not be
// removed), when there is one: deletes the records it covered, once, then removes the copies as
// removeCopies does. It covered the records setRecordingsAside named or, where it named none (an
// earlier version set the recordings aside) or its list cannot be read (logged as a bad list), the
// records created before they were set aside.
// Throws platform::DatabaseError when those records cannot be read or deleted: nothing else is
// done then. Copies that cannot be removed are logged and left for the next start.
void finishCutShort(DatabaseManager& db);

} // namespace tarnwell::HistoryErasure
