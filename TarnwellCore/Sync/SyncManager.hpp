#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <cstdint>
#include <vector>

#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellCore/Sync/APIClient.hpp"
#include "TarnwellCore/Sync/ServerStats.hpp"
#include "TarnwellCore/Sync/SyncRecord.hpp"
#include "TarnwellCore/Sync/SyncResponse.hpp"
#include "TarnwellCore/Sync/TrainingStatusResponse.hpp"

namespace tarnwell {

// Uploads dictation records to the service's history in chunks of 80, one chunk after another,
// and queues every batch behind the previous one so that two uploads never overlap, whichever
// task or thread asked. Which records still need upload lives in the records; the caller marks
// them uploaded after syncRecords returns.
class SyncManager {
public:
    // Progress of one upload, for the status callback. (Nested: tarnwell::SyncStatus names the
    // history store's upload codes.)
    struct SyncStatus {
        enum class Kind { syncing, completed, error, idle, offline };

        Kind kind = Kind::idle;
        std::int64_t count = 0;      // syncing: records in the upload
        std::int64_t accepted = 0;   // completed: sums over the chunks
        std::int64_t duplicates = 0; // completed
        std::string message;         // error: the failure's description

        static SyncStatus syncing(std::int64_t count) { return {.kind = Kind::syncing, .count = count}; }
        static SyncStatus completed(std::int64_t accepted, std::int64_t duplicates)
        {
            return {.kind = Kind::completed, .accepted = accepted, .duplicates = duplicates};
        }
        static SyncStatus failed(std::string message) { return {.kind = Kind::error, .message = std::move(message)}; }

        friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
    };

    static constexpr std::size_t chunkSize = 80;
    using StatusCallback = std::function<void(const SyncStatus&)>;
    // Whether the record of this id may still go up; asked right before its chunk is sent.
    using StillToSend = std::function<bool(const std::string& id)>;

    // Queued uploads run on `uploadExecutor`, which must outlive them.
    SyncManager(APIClient apiClient, std::string deviceId,
                platform::Executor& uploadExecutor = platform::ThreadPool::shared());
    ~SyncManager();
    SyncManager(const SyncManager&) = delete;
    SyncManager& operator=(const SyncManager&) = delete;

    // Uploads `records` once every batch queued before has ended, successful or not, and returns
    // the sums of the server's answers (skipped absent unless at least 1). An empty batch returns
    // zeros at once without a request. The first failing chunk ends the batch: its error is thrown
    // unchanged, earlier chunks stay stored on the server and later ones are not sent. A batch whose
    // manager is gone before its turn throws platform::CancellationError and sends nothing.
    // Cancelling the caller stops only its wait: a queued batch still runs. Records that
    // `stillToSend` refuses when their chunk's turn comes are left out (a chunk left empty is not
    // sent); without it every record goes.
    platform::Task<SyncResponse> syncRecords(std::vector<SyncRecord> records, StillToSend stillToSend = {});

    // GET /health: its answer, false on any failure.
    platform::Task<bool> checkHealth() const;
    // GET /stats and GET /training/status; failures pass through.
    platform::Task<ServerStats> serverStats() const;
    platform::Task<TrainingStatusResponse> checkTrainingStatus() const;

    // Called from the upload's thread: syncing at the start, then completed or error.
    void setOnSyncStatusChanged(StatusCallback callback);

private:
    struct Uploader;
    class Queue;

    std::shared_ptr<Uploader> uploader_;
    std::unique_ptr<Queue> queue_;
};

} // namespace tarnwell
