#pragma once

#include "TarnwellStorage/TranscriptionRecord.hpp"

#include <string>
#include <vector>

namespace tarnwell {

class DatabaseManager;

// The records of one load, newest first, each with the caseless search key of its displayText
// (keys[i] belongs to records[i]), made once so that a keystroke only compares bytes.
struct HistorySnapshot {
    std::vector<TranscriptionRecord> records;
    std::vector<std::string> keys;

    // Reads every record (fetchAll) and makes the keys. Throws the database's error.
    static HistorySnapshot load(const DatabaseManager& db);
    static HistorySnapshot of(std::vector<TranscriptionRecord> records);
};

} // namespace tarnwell
