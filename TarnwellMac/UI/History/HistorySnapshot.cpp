/*
 * Turns fetched records into a snapshot ready for searching, computing the keys up front as part
 * of the load rather than at each search.
 */
#include "TarnwellMac/UI/History/HistorySnapshot.hpp"

#include "Platform/Foundation/Text.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

namespace tarnwell {

HistorySnapshot HistorySnapshot::load(const DatabaseManager& db)
{
    return of(db.fetchAll());
}

HistorySnapshot HistorySnapshot::of(std::vector<TranscriptionRecord> records)
{
    HistorySnapshot snapshot{.records = std::move(records)};
    snapshot.keys.reserve(snapshot.records.size());
    // One key per record, in the same order, since HistoryList uses a key's index as the record's
    // index.
    for (const TranscriptionRecord& record : snapshot.records) {
        snapshot.keys.push_back(platform::Text::caselessSearchKey(record.displayText()));
    }
    return snapshot;
}

} // namespace tarnwell
