#pragma once

namespace tarnwell {

class DatabaseManager;

// Whether a deleted record's purge (DatabaseManager::purgeDeletedRecord) is noted in `db`'s file and
// not done: a copy of the record may be left on this device. Throws platform::DatabaseError when the
// note cannot be read.
bool hasPurgesDue(const DatabaseManager& db);

} // namespace tarnwell
