#pragma once

#include "TarnwellStorage/DatabaseManager.hpp"

#include <functional>

// Erasing every record this computer keeps, in an order a kill at any point cannot undo: the
// recordings are set aside, then the records deleted, then what is left of them removed. The
// recordings set aside mark a deletion not yet finished, which the next start finishes (see
// InterruptedRecordings::adopt).
namespace tarnwell::HistoryErasure {

// Sets every recording aside (AudioStorage::setAllAside) and returns the action that puts them
// back, for when the records could not be deleted; that action logs what it could not put back.
// Throws std::filesystem::filesystem_error when they cannot be moved: nothing moved then.
std::function<void()> setRecordingsAside();

// Once every record is deleted: removes the start-up backups and empties the write-ahead log
// (DatabaseManager::purgeDeletedCopies), then the recordings set aside. Throws what
// purgeDeletedCopies throws, or std::filesystem::filesystem_error when the recordings set aside
// cannot be removed; the next start tries again.
void removeCopies(DatabaseManager& db);

} // namespace tarnwell::HistoryErasure
