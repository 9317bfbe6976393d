#include "Platform/Database/DatabasePool.hpp"

#include "Platform/Database/DatabaseError.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <string>

namespace platform {

namespace {

// Ends an open transaction after a failure; the original error is the one worth reporting.
void rollBackQuietly(Database& database) noexcept
{
    if (!database.isInsideTransaction()) {
        return;
    }
    try {
        database.execute("ROLLBACK");
    } catch (const DatabaseError&) {
    }
}

} // namespace

DatabasePool::DatabasePool(std::string path, DatabaseConfiguration configuration)
    : path_(std::move(path)), configuration_(std::move(configuration))
{
    configuration_.maximumReaderCount = std::max<std::size_t>(configuration_.maximumReaderCount, 1);
    writer_ = openConnection(Database::OpenMode::readWrite);
    // SQLite opens a file it may not write read-only without a word; the first write would fail.
    if (writer_->isReadOnly()) {
        throw DatabaseError(SQLITE_READONLY, "the database file is read-only (" + path_ + ")");
    }
    const auto mode = writer_->fetchValue<std::string>("PRAGMA journal_mode = WAL");
    if (!mode || sqlite3_stricmp(mode->c_str(), "wal") != 0) {
        throw DatabaseError(SQLITE_ERROR, "could not switch to WAL mode (journal mode " + mode.value_or("none") + ")",
                            "PRAGMA journal_mode = WAL");
    }
}

DatabasePool::~DatabasePool() = default;

std::unique_ptr<Database> DatabasePool::openConnection(Database::OpenMode mode) const
{
    auto database = std::make_unique<Database>(path_, mode, configuration_.busyTimeout);
    // No memory map: an I/O error or a truncation under a mapped page is SIGBUS, where a read
    // through SQLite's own cache reports an error.
    database->execute("PRAGMA mmap_size = 0");
    if (configuration_.prepareDatabase) {
        configuration_.prepareDatabase(*database);
    }
    return database;
}

void DatabasePool::writeTransaction(const std::function<void(Database&)>& body)
{
    std::lock_guard lock(writerMutex_);
    Database& writer = *writer_;
    // IMMEDIATE takes the write lock up front, so a read-modify-write cannot be overtaken by
    // another process between its read and its write.
    writer.execute("BEGIN IMMEDIATE TRANSACTION");
    try {
        body(writer);
        writer.execute("COMMIT TRANSACTION");
    } catch (...) {
        rollBackQuietly(writer);
        throw;
    }
}

std::unique_ptr<Database> DatabasePool::acquireReader() const
{
    {
        std::unique_lock lock(readersMutex_);
        readerReleased_.wait(
            lock, [this] { return !idleReaders_.empty() || openReaderCount_ < configuration_.maximumReaderCount; });
        if (!idleReaders_.empty()) {
            auto reader = std::move(idleReaders_.back());
            idleReaders_.pop_back();
            return reader;
        }
        ++openReaderCount_;
    }
    // Opened outside the lock: other threads may take idle readers meanwhile.
    try {
        return openConnection(Database::OpenMode::readOnly);
    } catch (...) {
        releaseReader(nullptr);
        throw;
    }
}

void DatabasePool::releaseReader(std::unique_ptr<Database> reader) const
{
    {
        std::lock_guard lock(readersMutex_);
        // A connection stuck in a transaction is dropped rather than handed out again.
        if (reader && !reader->isInsideTransaction()) {
            idleReaders_.push_back(std::move(reader));
        } else {
            --openReaderCount_;
        }
    }
    readerReleased_.notify_one();
}

void DatabasePool::readTransaction(const std::function<void(Database&)>& body) const
{
    auto reader = acquireReader();
    try {
        reader->execute("BEGIN DEFERRED TRANSACTION");
        body(*reader);
        reader->execute("COMMIT TRANSACTION");
    } catch (...) {
        rollBackQuietly(*reader);
        releaseReader(std::move(reader));
        throw;
    }
    releaseReader(std::move(reader));
}

} // namespace platform
