#pragma once

#include "Platform/Database/DatabasePool.hpp"
#include "Platform/Database/DatabaseReader.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "TarnwellStorage/DeletionLedger.hpp"
#include "TarnwellStorage/TranscriptionRecord.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell {

// Owns the history database: backs the file up at start, opens it in WAL mode, migrates the
// schema and performs every read and write of dictation records. Each operation is one
// synchronous transaction on the caller's thread and throws platform::DatabaseError when it
// fails, leaving nothing half-done. Safe to use from any number of threads at once.
class DatabaseManager final {
public:
    using Date = TranscriptionRecord::Date;

    // Opens `path`, or "tarnwell.sqlite" in Application Support/Tarnwell (the folder is created)
    // when none is given, after a HistoryBackup of an existing file. Before that backup copies
    // them, the copies of deleted records that an earlier run left unpurged (cut short, or a purge
    // that failed) are purged as purgeDeletedRecord does; a purge that fails then is logged and
    // left for the next start. The default folder, the file
    // and its companions are made owner-only (0700 and 0600; existing ones are tightened). Throws
    // when the default folder cannot be created, the file cannot be opened as a database or written, a connection
    // cannot be prepared or a migration fails. `clock` gives "now" for the updates that stamp `updatedAt` and for the
    // backup folder's name.
    explicit DatabaseManager(std::optional<std::string> path = std::nullopt);
    DatabaseManager(std::optional<std::string> path, const platform::Clock& clock);
    DatabaseManager(const DatabaseManager&) = delete;
    DatabaseManager& operator=(const DatabaseManager&) = delete;

    // A process-wide manager over the default path, opened on first use.
    static DatabaseManager& shared();

    const std::string& path() const noexcept { return dbPool_->path(); }
    // The pool as a read-only handle.
    const platform::DatabaseReader& reader() const noexcept { return *dbPool_; }

    // Whole records.
    void save(const TranscriptionRecord& record);
    // INSERT OR IGNORE of each record in one transaction (existing ids are left as they are);
    // returns how many rows were inserted. Given `unlessDeletedSince` (a pull), the records deleted
    // after that mark (see deletions()) are left out, and so are those deleted on this installation
    // since a pull last succeeded (see deleteRecord).
    std::int64_t insertPulled(const std::vector<TranscriptionRecord>& records,
                              std::optional<DeletionLedger::Mark> unlessDeletedSince = std::nullopt);

    // Read-modify-write updates; an id that matches no row changes nothing.
    void updateCorrection(const std::string& id, const std::string& correctedText);
    void markAccepted(const std::string& id);
    void updateGroqText(const std::string& id, const std::string& groqText);
    // An absent formattedText leaves the stored one.
    void updateGroqNormalized(const std::string& id, const std::string& groqNormalizedText,
                              const std::optional<std::string>& formattedText);
    // An absent reason clears the stored one.
    void markGroqFailed(const std::string& id, const std::optional<std::string>& reason);
    void abandonGroq(const std::string& id, const std::string& reason);
    void markSynced(const std::string& id);

    // Updates by statement.
    // Touches neither syncStatus nor updatedAt: an observed edit alone never causes an upload.
    void updateObservedEdit(const std::string& id, const std::optional<std::string>& observedEditedText,
                            std::optional<double> observedEditDistanceRatio, const std::string& observationEndReason,
                            Date observationEndedAt);
    std::int64_t resetAllForReupload();
    // Sets syncStatus 2 only while the stored updatedAt equals `updatedAt` (to the millisecond);
    // true when a row was changed.
    bool markSyncedIfUnchanged(const std::string& id, Date updatedAt);
    void markSyncedBatch(const std::vector<std::string>& ids);
    void resetSyncForGroqRecords();
    // Records in groqStatus 0, 1 or 3 created more than a day ago become abandoned.
    void expireOldGroqPending();
    // `delete(id:)`; an unknown id is no error. Every deletion is noted in deletions() within its
    // transaction, and in the file too (the id only): its copies as due for a purge, which the next
    // opening finishes unless purgeDeletedRecord did; the id as deleted here, which insertPulled
    // leaves out until forgetDeletedHere or deleteAll.
    void deleteRecord(const std::string& id);
    // Deletes the records with these ids in one transaction; returns how many there were.
    std::int64_t deleteRecords(const std::vector<std::string>& ids);
    // Also forgets the ids deleted here: the service's history is deleted before this one.
    std::int64_t deleteAll();
    // A history pull has succeeded and is not run again: the ids deleted here need not be kept.
    void forgetDeletedHere();
    // What this run deleted, for work that read records before a deletion.
    DeletionLedger& deletions() const noexcept { return deletions_; }
    // Leaves no copy of deleted records beside the live ones: removes the start-up backups, then
    // moves the write-ahead log into the file and cuts it to nothing (its frames keep earlier
    // images of the pages a deletion emptied). Never waits for a reader: a log that a reader (or
    // another checkpoint) keeps from being emptied fails it at once (isBusy()), and no writer waits
    // on it meanwhile. Throws std::filesystem::filesystem_error when a backup cannot be removed (the
    // log is left then), platform::DatabaseError when the log cannot be emptied. Once done, the
    // purges noted before it began are done too.
    void purgeDeletedCopies();
    // Leaves no copy of the deleted record `id` beside the live ones: deletes it from every start-up
    // backup too (HistoryBackup::changeAll: one it cannot be deleted from is removed whole, a busy one kept;
    // the others keep every other record), then empties the write-ahead log as purgeDeletedCopies does,
    // then drops the purge deleteRecord noted. Never waits for a reader: a backup's log or the history's
    // that a reader (or another checkpoint) keeps from being emptied fails it at once, and no writer
    // waits on it meanwhile. Throws std::filesystem::filesystem_error when such a backup cannot be
    // removed, platform::DatabaseError when a backup stays busy (the log is left then) or a log cannot
    // be emptied (isBusy() then: the same purge may succeed later): the purge stays noted for the next
    // opening then (see recordsWithPurgesDue).
    void purgeDeletedRecord(const std::string& id);
    // The ids of the deleted records whose purge is noted in the file and not done: a copy of each may
    // be left on this device. Throws platform::DatabaseError when the note cannot be read.
    std::vector<std::string> recordsWithPurgesDue() const;

    // Queries. The lists leave out, with a log line naming its id, a row that cannot be read as
    // a record (a date in another form, ...); the row itself stays as it is.
    std::vector<TranscriptionRecord> fetchAll() const;
    // The records to upload: those that need it and hold text. A recording that is not
    // transcribed yet waits until it has text.
    std::vector<TranscriptionRecord> fetchUnsynced() const;
    // groqStatus 0 or 3, created strictly after `since` when given, least recently updated first.
    std::vector<TranscriptionRecord> fetchGroqPending(std::optional<Date> since = std::nullopt,
                                                      std::optional<std::int64_t> limit = std::nullopt) const;
    // groqStatus 1, oldest first.
    std::vector<TranscriptionRecord> fetchGroqLLMPending() const;
    std::int64_t count() const;
    // The records fetchUnsynced returns, counted: those an upload would send.
    std::int64_t unsyncedCount() const;
    // The records that need upload but have no text yet and still wait for their transcription
    // (awaitingTranscription): kept recordings, which no upload sends.
    std::int64_t awaitingTranscriptionCount() const;
    // The records that need upload but that no upload will send, having no text the cloud steps
    // could still give them (nothingToUpload): those in which nothing was heard.
    std::int64_t nothingToUploadCount() const;
    // The ids of every record, or of those created strictly before `createdBefore` when given.
    std::vector<std::string> recordIds(std::optional<Date> createdBefore = std::nullopt) const;
    // The ids among `ids` that no record has, in their order.
    std::vector<std::string> idsWithoutRecord(const std::vector<std::string>& ids) const;
    // 0 when the table is empty.
    double averageConfidence() const;
    double correctionRate() const;

private:
    friend class DatabaseManagerTestAccess;

    template <class Change>
    void modifyRecord(const std::string& id, Change change);
    std::vector<TranscriptionRecord> fetchList(const platform::QueryRequest<TranscriptionRecord>& request) const;

    static std::string resolvePath(std::optional<std::string> path);

    const platform::Clock& clock_;
    std::unique_ptr<platform::DatabasePool> dbPool_;
    mutable DeletionLedger deletions_;
};

} // namespace tarnwell
