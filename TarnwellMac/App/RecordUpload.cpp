/*
 * Sends unsynced history records to the service and marks them synced, either on request or once
 * requests have paused for the debounce delay. A pass checks for an attached history, a usable
 * identity and the user's preference, then reads, uploads and marks, ending early at the first
 * step that fails. The attached pointers and the waiting debounce task are shared state that
 * belongs to the main executor.
 */
#include "TarnwellMac/App/RecordUpload.hpp"

#include "Platform/Foundation/Console.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/ResumeOn.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/SpawnNamed.hpp"
#include "Platform/Runtime/TaskContext.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

namespace tarnwell {
namespace {

void printError(const std::exception_ptr& error)
{
    platform::Console::write("[AutoSync] Error: " + platform::describe(error));
}

void printSummary(const SyncResponse& response)
{
    if (response.skipped && *response.skipped >= 1) {
        platform::Console::print("[AutoSync] Synced %ld records (skipped %ld by LWW guard)", response.accepted,
                                 *response.skipped);
    } else {
        platform::Console::print("[AutoSync] Synced %ld records", response.accepted);
    }
}

double uploadableConfidence(double confidence)
{
    // The finite check comes first because std::clamp lets NaN through and would turn positive
    // infinity into 1. So 1.2 goes up as 1, while -0.1 and NaN go up as 0.
    return std::isfinite(confidence) ? std::clamp(confidence, 0.0, 1.0) : 0.0;
}

} // namespace

std::shared_ptr<RecordUpload> RecordUpload::make(Environment environment)
{
    return std::make_shared<RecordUpload>(Token{}, std::move(environment));
}

RecordUpload::RecordUpload(Token, Environment environment) : env_(std::move(environment)) {}

void RecordUpload::attach(std::shared_ptr<DatabaseManager> db, std::shared_ptr<SyncManager> uploader)
{
    db_ = std::move(db);
    uploader_ = std::move(uploader);
}

std::vector<SyncRecord> RecordUpload::uploadRecords(const std::vector<TranscriptionRecord>& records)
{
    std::vector<SyncRecord> upload;
    upload.reserve(records.size());
    for (const auto& record : records) {
        upload.push_back(SyncRecord::fromRecord(record));
        upload.back().confidence = uploadableConfidence(record.confidence);
    }
    return upload;
}

SyncManager::StillToSend RecordUpload::notDeletedSince(std::shared_ptr<const DatabaseManager> db,
                                                       DeletionLedger::Mark read)
{
    return [db = std::move(db), read](const std::string& id) { return !db->deletions().deletedSince(id, read); };
}

platform::Task<void> RecordUpload::performAutoSync()
{
    // The strong pointer is taken at the call and then lives in the coroutine's frame, which keeps
    // the object alive across the pass's suspensions.
    return pass(shared_from_this());
}

platform::Task<void> RecordUpload::pass(std::shared_ptr<RecordUpload> self)
{
    co_await platform::resumeOn(self->env_.mainExecutor);
    // Local copies hold one database and uploader for the whole pass, so a later attach cannot
    // swap them between the read and the marking.
    const auto db = self->db_;
    const auto uploader = self->uploader_;
    if (!db || !uploader) {
        co_return;
    }
    if (self->env_.hasAccountIdentity && !self->env_.hasAccountIdentity()) {
        platform::Console::write("[AutoSync] Skipped — the device identity cannot be read (keyring locked or not "
                                 "answering); records stay pending");
        co_return;
    }
    if (!self->env_.isHistoryUploadEnabled()) {
        platform::Console::write("[AutoSync] Skipped — history upload disabled by user preference");
        co_return;
    }
    // Taken before the read, so that a deletion landing between the two steps counts as later than
    // the mark. With the order reversed, a record deleted in that gap would still be sent.
    const DeletionLedger::Mark read = db->deletions().mark();
    std::vector<TranscriptionRecord> records;
    try {
        records = db->fetchUnsynced();
    } catch (...) {
        printError(std::current_exception());
        co_return;
    }
    if (records.empty()) {
        co_return;
    }
    SyncResponse response;
    try {
        auto upload = uploader->syncRecords(uploadRecords(records), notDeletedSince(db, read));
        response = co_await std::move(upload);
    } catch (...) {
        printError(std::current_exception());
        co_return;
    }
    // Marked against the updatedAt that went up: a record changed since stays pending.
    try {
        for (const auto& record : records) {
            db->markSyncedIfUnchanged(record.id, record.updatedAt);
        }
    } catch (...) {
        printError(std::current_exception());
        co_return;
    }
    printSummary(response);
}

void RecordUpload::scheduleDebouncedSync()
{
    if (syncDebounceTask_) {
        syncDebounceTask_->cancel();
    }
    // The waiting task gets only a weak pointer, so a pending request does not keep the object
    // alive.
    syncDebounceTask_ = platform::spawn(env_.mainExecutor, debounced(weak_from_this()), env_.clock);
}

platform::Task<void> RecordUpload::debounced(std::weak_ptr<RecordUpload> weak)
{
    try {
        co_await platform::sleepFor(debounceDelay);
    } catch (const platform::CancellationError&) {
        // Checked below.
    }
    // Cancellation may also arrive once the sleep is over, hence the test of the flag itself.
    // Requests at 0 s and 3 s lead to one pass, at about 8 s.
    const auto self = weak.lock();
    if (!self || platform::isCancelled()) {
        co_return;
    }
    // A pass of its own, so that a later request cannot cut short an upload under way.
    platform::spawnNamed("records.upload", self->env_.mainExecutor, self->performAutoSync(), self->env_.clock);
}

} // namespace tarnwell
