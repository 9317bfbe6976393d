#include "TarnwellStorage/DatabaseManager.hpp"

#include "Platform/Database/DatabaseDate.hpp"
#include "Platform/Database/DatabaseError.hpp"
#include "Platform/Database/DatabaseMigrator.hpp"
#include "Platform/Database/TableRecord.hpp"
#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/Logger.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "TarnwellStorage/HistoryBackup.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <system_error>

namespace tarnwell {

namespace {

namespace fs = std::filesystem;
using platform::Database;
using platform::DatabasePool;
using Request = platform::QueryRequest<TranscriptionRecord>;

// The deleted records whose copies (start-up backups, the write-ahead log) may still hold their
// text: noted with the deletion, dropped once purged.
constexpr std::string_view purgeDueTable = "recordPurgeDue";
// The records deleted on this installation, which a history pull must not bring back: noted with
// the deletion, dropped once a pull has succeeded or the whole history is deleted.
constexpr std::string_view deletedHereTable = "recordDeletedHere";

platform::DatabaseMigrator makeMigrator()
{
    platform::DatabaseMigrator migrator;
    migrator.registerMigration("v1_create_transcriptions", [](Database& db) {
        db.execute("CREATE TABLE transcriptionRecord ("
                   "id TEXT PRIMARY KEY NOT NULL, "
                   "rawText TEXT NOT NULL, "
                   "normalizedText TEXT, "
                   "correctedText TEXT, "
                   "confidence DOUBLE NOT NULL, "
                   "confidenceLevel TEXT NOT NULL, "
                   "label TEXT NOT NULL DEFAULT 'accepted', "
                   "detectedLanguage TEXT NOT NULL, "
                   "audioDurationMs INTEGER NOT NULL, "
                   "inferenceTimeMs INTEGER NOT NULL, "
                   "syncStatus INTEGER NOT NULL DEFAULT 0, "
                   "createdAt DATETIME NOT NULL, "
                   "updatedAt DATETIME NOT NULL)");
    });
    migrator.registerMigration("v2_add_groq_fields", [](Database& db) {
        db.execute("ALTER TABLE transcriptionRecord ADD COLUMN groqText TEXT;"
                   "ALTER TABLE transcriptionRecord ADD COLUMN groqNormalizedText TEXT;"
                   "ALTER TABLE transcriptionRecord ADD COLUMN groqStatus INTEGER NOT NULL DEFAULT 0;");
    });
    migrator.registerMigration("v3_add_groq_fail_reason", [](Database& db) {
        db.execute("ALTER TABLE transcriptionRecord ADD COLUMN groqFailReason TEXT");
    });
    migrator.registerMigration("v4_add_formatted_text", [](Database& db) {
        db.execute("ALTER TABLE transcriptionRecord ADD COLUMN formattedText TEXT");
    });
    migrator.registerMigration("v5_add_edit_capture", [](Database& db) {
        db.execute("ALTER TABLE transcriptionRecord ADD COLUMN observedEditedText TEXT;"
                   "ALTER TABLE transcriptionRecord ADD COLUMN observedEditDistanceRatio DOUBLE;"
                   "ALTER TABLE transcriptionRecord ADD COLUMN observationEndReason TEXT;"
                   "ALTER TABLE transcriptionRecord ADD COLUMN observationEndedAt DATETIME;");
    });
    // Ids only: what a deletion still has to do outlives the run that began it.
    migrator.registerMigration("v6_add_deletion_notes", [](Database& db) {
        db.execute("CREATE TABLE " + std::string(purgeDueTable) + " (id TEXT PRIMARY KEY NOT NULL);"
                   "CREATE TABLE " + std::string(deletedHereTable) + " (id TEXT PRIMARY KEY NOT NULL);");
    });
    return migrator;
}

platform::DatabaseConfiguration configuration()
{
    platform::DatabaseConfiguration configuration;
    // FULL: a commit is on disk before it returns. Checkpointing every 100 pages keeps the WAL
    // (and what a crash could lose from it) small. secure_delete: what a deletion or an edit frees
    // is overwritten, so deleted text does not stay readable in the file's free space.
    configuration.prepareDatabase = [](Database& db) {
        db.execute("PRAGMA synchronous = FULL");
        db.execute("PRAGMA wal_autocheckpoint = 100");
        db.execute("PRAGMA secure_delete = ON");
    };
    return configuration;
}

constexpr std::string_view insertPulledSql =
    "INSERT OR IGNORE INTO transcriptionRecord\n"
    "  (id, rawText, normalizedText, correctedText, groqText, groqNormalizedText,\n"
    "   groqStatus, groqFailReason, formattedText, confidence, confidenceLevel, label,\n"
    "   detectedLanguage, audioDurationMs, inferenceTimeMs, syncStatus,\n"
    "   createdAt, updatedAt)\n"
    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

const std::string deletedHereSql = "SELECT 1 FROM " + std::string(deletedHereTable) + " WHERE id = ?";

constexpr std::string_view updateObservedEditSql = "UPDATE transcriptionRecord\n"
                                                   "SET observedEditedText = ?, observedEditDistanceRatio = ?,\n"
                                                   "    observationEndReason = ?, observationEndedAt = ?\n"
                                                   "WHERE id = ?";

constexpr std::string_view expireOldGroqPendingSql = "UPDATE transcriptionRecord\n"
                                                     "SET groqStatus = ?, syncStatus = ?, updatedAt = ?\n"
                                                     "WHERE groqStatus IN (?, ?, ?) AND createdAt < ?";

// Copies the log into the file, then cuts the log to nothing; the first column is 1 when readers
// or another connection's checkpoint kept it from completing, and the second (the log's size) is
// -1 only in the latter case: SQLite fills it in once it holds the checkpoint lock.
constexpr std::string_view truncateLogSql = "PRAGMA wal_checkpoint(TRUNCATE)";
// Waits, up to the busy timeout, for the writer's lock, which a checkpoint that empties the log
// holds while it runs.
constexpr std::string_view awaitWriterSql = "BEGIN IMMEDIATE; ROLLBACK";
// Without a busy handler, a checkpoint that empties the log takes the writer's lock only when it is
// free and gives it back as soon as readers are found in the way.
constexpr std::string_view noBusyWaitSql = "PRAGMA busy_timeout = 0";
// How often a checkpoint that met another connection's is tried again.
constexpr int checkpointRetries = 3;

enum class Checkpoint { done, readersInTheWay, anotherCheckpoint };

// How emptying a log meets the readers and the checkpoints in its way.
enum class LogWait {
    // Waits for them, up to the busy timeout each time, holding the writer's lock while readers
    // are waited for: no other connection writes meanwhile.
    blocking,
    // Gives up at once, never keeping another connection from writing for longer than the copy of
    // the log into the file takes.
    none,
};

Checkpoint truncateLog(Database& connection)
{
    const auto row = connection.fetchOne(truncateLogSql);
    if (row->get<std::int64_t>("busy") == 0) {
        return Checkpoint::done;
    }
    return row->get<std::int64_t>("log") < 0 ? Checkpoint::anotherCheckpoint : Checkpoint::readersInTheWay;
}

// Empties the log of `connection`'s database. Blocking: SQLite refuses at once, without its busy
// timeout, while another connection checkpoints (another purge): that one is waited for and the
// checkpoint tried again. Throws platform::DatabaseError (SQLITE_BUSY) when readers kept the
// checkpoint from completing, or another checkpoint did (blocking: still after the retries).
void emptyLog(Database& connection, LogWait wait)
{
    if (wait == LogWait::none) {
        connection.execute(noBusyWaitSql);
    }
    Checkpoint outcome = truncateLog(connection);
    for (int retry = 0;
         wait == LogWait::blocking && outcome == Checkpoint::anotherCheckpoint && retry < checkpointRetries; ++retry) {
        connection.execute(awaitWriterSql);
        outcome = truncateLog(connection);
    }
    if (outcome != Checkpoint::done) {
        throw platform::DatabaseError(SQLITE_BUSY, "the write-ahead log is in use and was not emptied",
                                      std::string(truncateLogSql));
    }
}

// emptyLog on a connection of its own: a checkpoint cannot run inside the pool's transactions.
void emptyLog(const std::string& path, LogWait wait)
{
    Database connection(path, Database::OpenMode::readWrite, platform::DatabaseConfiguration().busyTimeout);
    emptyLog(connection, wait);
}

const platform::Logger& log()
{
    static const platform::Logger logger("com.tarnwell.core", "database");
    return logger;
}

std::vector<std::string> idsOf(Database& db, std::string_view table)
{
    std::vector<std::string> ids;
    db.forEachRow("SELECT id FROM " + std::string(table), {}, [&](const platform::Row& row) {
        if (const auto* id = row.value("id").text()) {
            ids.push_back(*id);
        }
    });
    return ids;
}

void forgetPurges(Database& db, const std::vector<std::string>& ids)
{
    for (const std::string& id : ids) {
        db.execute("DELETE FROM " + std::string(purgeDueTable) + " WHERE id = ?", {id});
    }
}

// The deleted record `id` out of every start-up backup of the database at `path` (see
// purgeDeletedRecord), then the log emptied; each log as `wait` says.
void purgeCopiesOf(const std::string& path, const std::string& id, LogWait wait)
{
    HistoryBackup::changeAll(path, [&](Database& copy) {
        // secure_delete among them: the row's text is overwritten in the copy, not only unlinked.
        configuration().prepareDatabase(copy);
        platform::persistence::deleteOne<TranscriptionRecord>(copy, id);
        emptyLog(copy, wait);
    });
    emptyLog(path, wait);
}

// Removes, when it goes, the companions of a history file that were not there when it was made:
// those a read-only connection creates to read the file.
class AbsentCompanions {
public:
    explicit AbsentCompanions(const std::string& path)
    {
        for (const auto suffix : HistoryBackup::fileSuffixes) {
            std::error_code error;
            if (!suffix.empty() && !fs::exists(path + std::string(suffix), error)) {
                absent_.push_back(path + std::string(suffix));
            }
        }
    }
    AbsentCompanions(const AbsentCompanions&) = delete;
    AbsentCompanions& operator=(const AbsentCompanions&) = delete;
    ~AbsentCompanions()
    {
        for (const auto& companion : absent_) {
            std::error_code error;
            fs::remove(companion, error);
        }
    }

private:
    std::vector<std::string> absent_;
};

// The purges a run left noted in the file at `path` (cut short, or failed); none when it has no
// such note: an older version's file, or one that cannot be read, which the opening reports.
std::vector<std::string> purgesDue(const std::string& path)
{
    std::error_code error;
    if (!fs::exists(path, error)) {
        return {};
    }
    try {
        // Read-only, its companions removed again: a file with nothing due reaches the backup as it was.
        const AbsentCompanions untouched(path);
        Database db(path, Database::OpenMode::readOnly, platform::DatabaseConfiguration().busyTimeout);
        if (!db.fetchOne("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                         {std::string(purgeDueTable)})) {
            return {};
        }
        return idsOf(db, purgeDueTable);
    } catch (const platform::DatabaseError&) {
        return {};
    }
}

// Finishes the purges a run left, before the start-up backup copies the text again; a purge that
// fails is logged and stays noted for the next start.
void finishPurgesDue(const std::string& path)
{
    const std::vector<std::string> due = purgesDue(path);
    if (due.empty()) {
        return;
    }
    try {
        // Nothing else of this process has the file open yet.
        for (const std::string& id : due) {
            purgeCopiesOf(path, id, LogWait::blocking);
        }
        Database db(path, Database::OpenMode::readWrite, platform::DatabaseConfiguration().busyTimeout);
        forgetPurges(db, due);
    } catch (const std::exception&) {
        log().error("Copies of %{public}s deleted record(s) are left on this device until the next start: %{public}s",
                    std::to_string(due.size()), platform::describe(std::current_exception()));
        return;
    }
    platform::Console::write("[DatabaseManager] Removed the copies of " + std::to_string(due.size()) +
                             " deleted record(s) that an earlier run left");
}

// The history is the user's own: its files are owner-only, also when an older start left them
// readable by others.
void keepHistoryPrivate(const std::string& path)
{
    for (const auto suffix : HistoryBackup::fileSuffixes) {
        std::error_code error;
        platform::Paths::restrictToOwner(path + std::string(suffix), error);
        if (error) {
            log().error("History file %{public}s stays readable by others: %{public}s", path + std::string(suffix),
                        error.message());
        }
    }
}

// A new history file is made owner-only before SQLite opens it; SQLite gives the companions it
// creates the mode of the file.
void createPrivateFile(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                  static_cast<mode_t>(platform::Paths::privateFilePermissions));
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

} // namespace

std::vector<std::string> DatabaseManager::recordsWithPurgesDue() const
{
    return reader().read([](Database& connection) { return idsOf(connection, purgeDueTable); });
}

DatabaseManager::DatabaseManager(std::optional<std::string> path)
    : DatabaseManager(std::move(path), platform::SystemClock::shared())
{
}

DatabaseManager::DatabaseManager(std::optional<std::string> path, const platform::Clock& clock) : clock_(clock)
{
    const std::string resolved = resolvePath(std::move(path));
    keepHistoryPrivate(resolved);
    finishPurgesDue(resolved);
    HistoryBackup backup(resolved, clock_.wallNow());
    createPrivateFile(resolved);
    try {
        dbPool_ = std::make_unique<DatabasePool>(resolved, configuration());
        makeMigrator().migrate(*dbPool_);
    } catch (const platform::DatabaseError&) {
        backup.markFailedToOpen();
        throw;
    }
    backup.prune();
    platform::Console::write("[DatabaseManager] Database at: " + resolved + " (synchronous=FULL)");
}

DatabaseManager& DatabaseManager::shared()
{
    static DatabaseManager instance;
    return instance;
}

std::string DatabaseManager::resolvePath(std::optional<std::string> path)
{
    if (path) {
        return *path;
    }
    const fs::path folder = platform::Paths::applicationSupport() / "Tarnwell";
    platform::Paths::createPrivateDirectories(folder);
    return (folder / "tarnwell.sqlite").string();
}

std::vector<TranscriptionRecord> DatabaseManager::fetchList(const Request& request) const
{
    return dbPool_->read([&](Database& db) {
        return request.fetchAll(db, [](const platform::Row& row, const platform::DatabaseError& error) {
            const auto* id = row.value("id").text();
            log().error("History record %{public}s cannot be read and is left out of the list: %{public}s",
                        id ? *id : std::string("without a text id"), std::string(error.what()));
        });
    });
}

template <class Change>
void DatabaseManager::modifyRecord(const std::string& id, Change change)
{
    dbPool_->write([&](Database& db) {
        auto record = platform::persistence::fetchOne<TranscriptionRecord>(db, id);
        if (!record) {
            return;
        }
        change(*record);
        platform::persistence::update(db, *record);
    });
}

void DatabaseManager::save(const TranscriptionRecord& record)
{
    dbPool_->write([&](Database& db) { platform::persistence::save(db, record); });
}

std::int64_t DatabaseManager::insertPulled(const std::vector<TranscriptionRecord>& records,
                                           std::optional<DeletionLedger::Mark> unlessDeletedSince)
{
    if (records.empty()) {
        return 0;
    }
    return dbPool_->write([&](Database& db) {
        std::int64_t inserted = 0;
        for (const auto& r : records) {
            // Asked inside the transaction: a deletion notes itself inside its own, so none falls between.
            if (unlessDeletedSince && (deletions_.deletedSince(r.id, *unlessDeletedSince) ||
                                       db.fetchOne(deletedHereSql, {r.id}))) {
                continue;
            }
            db.execute(insertPulledSql, {r.id, r.rawText, r.normalizedText, r.correctedText, r.groqText,
                                         r.groqNormalizedText, r.groqStatus, r.groqFailReason, r.formattedText,
                                         r.confidence, r.confidenceLevel, r.label, r.detectedLanguage,
                                         r.audioDurationMs, r.inferenceTimeMs, r.syncStatus, r.createdAt, r.updatedAt});
            inserted += db.changesCount();
        }
        return inserted;
    });
}

void DatabaseManager::updateCorrection(const std::string& id, const std::string& correctedText)
{
    const Date now = clock_.wallNow();
    modifyRecord(id, [&](TranscriptionRecord& record) {
        record.correctedText = correctedText;
        record.label = RecordLabel::corrected;
        record.syncStatus = SyncStatus::needsUpload;
        record.updatedAt = now;
    });
}

void DatabaseManager::markAccepted(const std::string& id)
{
    const Date now = clock_.wallNow();
    modifyRecord(id, [&](TranscriptionRecord& record) {
        record.label = RecordLabel::accepted;
        record.syncStatus = SyncStatus::needsUpload;
        record.updatedAt = now;
    });
}

void DatabaseManager::updateGroqText(const std::string& id, const std::string& groqText)
{
    const Date now = clock_.wallNow();
    modifyRecord(id, [&](TranscriptionRecord& record) {
        record.groqText = groqText;
        record.groqStatus = GroqStatus::transcribed;
        record.syncStatus = SyncStatus::needsUpload;
        record.updatedAt = now;
    });
}

void DatabaseManager::updateGroqNormalized(const std::string& id, const std::string& groqNormalizedText,
                                           const std::optional<std::string>& formattedText)
{
    const Date now = clock_.wallNow();
    modifyRecord(id, [&](TranscriptionRecord& record) {
        record.groqNormalizedText = groqNormalizedText;
        if (formattedText) {
            record.formattedText = formattedText;
        }
        record.groqStatus = GroqStatus::normalized;
        record.syncStatus = SyncStatus::needsUpload;
        record.updatedAt = now;
    });
}

void DatabaseManager::markGroqFailed(const std::string& id, const std::optional<std::string>& reason)
{
    const Date now = clock_.wallNow();
    modifyRecord(id, [&](TranscriptionRecord& record) {
        record.groqStatus = GroqStatus::failed;
        record.groqFailReason = reason;
        record.syncStatus = SyncStatus::needsUpload;
        record.updatedAt = now;
    });
}

void DatabaseManager::abandonGroq(const std::string& id, const std::string& reason)
{
    const Date now = clock_.wallNow();
    modifyRecord(id, [&](TranscriptionRecord& record) {
        record.groqStatus = GroqStatus::abandoned;
        record.groqFailReason = reason;
        record.syncStatus = SyncStatus::needsUpload;
        record.updatedAt = now;
    });
}

void DatabaseManager::markSynced(const std::string& id)
{
    modifyRecord(id, [](TranscriptionRecord& record) { record.syncStatus = SyncStatus::uploaded; });
}

void DatabaseManager::updateObservedEdit(const std::string& id, const std::optional<std::string>& observedEditedText,
                                         std::optional<double> observedEditDistanceRatio,
                                         const std::string& observationEndReason, Date observationEndedAt)
{
    dbPool_->write([&](Database& db) {
        db.execute(updateObservedEditSql,
                   {observedEditedText, observedEditDistanceRatio, observationEndReason, observationEndedAt, id});
    });
}

std::int64_t DatabaseManager::resetAllForReupload()
{
    return dbPool_->write([](Database& db) {
        db.execute("UPDATE transcriptionRecord SET syncStatus = ? WHERE syncStatus = ?",
                   {SyncStatus::needsUpload, SyncStatus::uploaded});
        return db.changesCount();
    });
}

bool DatabaseManager::markSyncedIfUnchanged(const std::string& id, Date updatedAt)
{
    return dbPool_->write([&](Database& db) {
        db.execute("UPDATE transcriptionRecord SET syncStatus = ? WHERE id = ? AND updatedAt = ?",
                   {SyncStatus::uploaded, id, updatedAt});
        return db.changesCount() > 0;
    });
}

void DatabaseManager::markSyncedBatch(const std::vector<std::string>& ids)
{
    if (ids.empty()) {
        return;
    }
    std::string placeholders;
    platform::StatementArguments arguments{SyncStatus::uploaded};
    for (const auto& id : ids) {
        placeholders += placeholders.empty() ? "?" : ",?";
        arguments.emplace_back(id);
    }
    dbPool_->write([&](Database& db) {
        db.execute("UPDATE transcriptionRecord SET syncStatus = ? WHERE id IN (" + placeholders + ")", arguments);
    });
}

void DatabaseManager::resetSyncForGroqRecords()
{
    dbPool_->write([](Database& db) {
        db.execute(
            "UPDATE transcriptionRecord SET syncStatus = ? WHERE groqNormalizedText IS NOT NULL AND syncStatus = ?",
            {SyncStatus::needsUpload, SyncStatus::uploaded});
    });
}

void DatabaseManager::expireOldGroqPending()
{
    const Date now = clock_.wallNow();
    dbPool_->write([&](Database& db) {
        db.execute(expireOldGroqPendingSql,
                   {GroqStatus::abandoned, SyncStatus::needsUpload, now, GroqStatus::pending, GroqStatus::transcribed,
                    GroqStatus::failed, now - std::chrono::seconds(86'400)});
    });
}

void DatabaseManager::deleteRecord(const std::string& id)
{
    dbPool_->write([&](Database& db) {
        platform::persistence::deleteOne<TranscriptionRecord>(db, id);
        for (const auto table : {purgeDueTable, deletedHereTable}) {
            db.execute("INSERT OR IGNORE INTO " + std::string(table) + " (id) VALUES (?)", {id});
        }
        deletions_.noteDeleted(id);
    });
}

std::int64_t DatabaseManager::deleteRecords(const std::vector<std::string>& ids)
{
    if (ids.empty()) {
        return 0;
    }
    return dbPool_->write([&](Database& db) {
        return std::count_if(ids.begin(), ids.end(), [&](const std::string& id) {
            const bool deleted = platform::persistence::deleteOne<TranscriptionRecord>(db, id);
            deletions_.noteDeleted(id);
            return deleted;
        });
    });
}

std::int64_t DatabaseManager::deleteAll()
{
    return dbPool_->write([this](Database& db) {
        const std::int64_t deleted = Request::all().deleteAll(db);
        // A deletion of everything reaches the service's copy first: no pull brings these back.
        db.execute("DELETE FROM " + std::string(deletedHereTable));
        deletions_.noteAllDeleted();
        return deleted;
    });
}

void DatabaseManager::purgeDeletedCopies()
{
    // Read first: a record deleted from here on may have copies this purge does not reach.
    const std::vector<std::string> due = dbPool_->read([](Database& db) { return idsOf(db, purgeDueTable); });
    HistoryBackup::removeAll(path());
    emptyLog(path(), LogWait::none);
    dbPool_->write([&](Database& db) { forgetPurges(db, due); });
}

void DatabaseManager::purgeDeletedRecord(const std::string& id)
{
    purgeCopiesOf(path(), id, LogWait::none);
    dbPool_->write([&](Database& db) { forgetPurges(db, {id}); });
}

void DatabaseManager::forgetDeletedHere()
{
    dbPool_->write([](Database& db) { db.execute("DELETE FROM " + std::string(deletedHereTable)); });
}

std::vector<TranscriptionRecord> DatabaseManager::fetchAll() const
{
    return fetchList(TranscriptionRecord::orderedByDate());
}

std::vector<TranscriptionRecord> DatabaseManager::fetchUnsynced() const
{
    return fetchList(TranscriptionRecord::readyForUpload());
}

std::vector<TranscriptionRecord> DatabaseManager::fetchGroqPending(std::optional<Date> since,
                                                                   std::optional<std::int64_t> limit) const
{
    auto request = Request::all().filter("groqStatus = ? OR groqStatus = ?", {GroqStatus::pending, GroqStatus::failed});
    if (since) {
        request = request.filter("createdAt > ?", {*since});
    }
    request = request.order("updatedAt ASC");
    if (limit) {
        request = request.limit(*limit);
    }
    return fetchList(request);
}

std::vector<TranscriptionRecord> DatabaseManager::fetchGroqLLMPending() const
{
    return fetchList(Request::all().filter("groqStatus = ?", {GroqStatus::transcribed}).order("createdAt ASC"));
}

std::int64_t DatabaseManager::count() const
{
    return dbPool_->read([](Database& db) { return TranscriptionRecord::totalCount(db); });
}

std::int64_t DatabaseManager::unsyncedCount() const
{
    return dbPool_->read([](Database& db) { return TranscriptionRecord::readyForUpload().fetchCount(db); });
}

std::int64_t DatabaseManager::awaitingTranscriptionCount() const
{
    return dbPool_->read([](Database& db) { return TranscriptionRecord::awaitingTranscription().fetchCount(db); });
}

std::int64_t DatabaseManager::nothingToUploadCount() const
{
    return dbPool_->read([](Database& db) { return TranscriptionRecord::nothingToUpload().fetchCount(db); });
}

std::vector<std::string> DatabaseManager::recordIds(std::optional<Date> createdBefore) const
{
    std::string sql = "SELECT id FROM transcriptionRecord";
    platform::StatementArguments arguments;
    if (createdBefore) {
        sql += " WHERE createdAt < ?";
        arguments.emplace_back(*createdBefore);
    }
    return dbPool_->read([&](Database& db) {
        std::vector<std::string> ids;
        db.forEachRow(sql, arguments, [&](const platform::Row& row) {
            if (const auto* id = row.value("id").text()) {
                ids.push_back(*id);
            }
        });
        return ids;
    });
}

std::vector<std::string> DatabaseManager::idsWithoutRecord(const std::vector<std::string>& ids) const
{
    return dbPool_->read([&](Database& db) {
        std::vector<std::string> missing;
        for (const std::string& id : ids) {
            if (!db.fetchOne("SELECT 1 FROM transcriptionRecord WHERE id = ?", {id})) {
                missing.push_back(id);
            }
        }
        return missing;
    });
}

double DatabaseManager::averageConfidence() const
{
    return dbPool_->read([](Database& db) { return TranscriptionRecord::averageConfidence(db).value_or(0); });
}

double DatabaseManager::correctionRate() const
{
    return dbPool_->read([](Database& db) { return TranscriptionRecord::correctionRate(db); });
}

} // namespace tarnwell
