/*
 * Sends batches of records one after another: syncRecords hands each non-empty batch to the queue,
 * which spawns a task that waits for the batch before it and then uploads chunk by chunk. The
 * uploader keeps the client, device id and status callback in shared ownership, while queued tasks
 * hold it weakly until their turn. The health, statistics and training calls use the same client
 * directly, without waiting in the queue.
 */
#include "TarnwellCore/Sync/SyncManager.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "Platform/Foundation/Console.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/TaskHandle.hpp"

namespace tarnwell {
namespace {

// Consecutive slices of `size` records in order, the last one shorter; none for no records.
std::vector<std::vector<SyncRecord>> chunked(const std::vector<SyncRecord>& records, std::size_t size)
{
    std::vector<std::vector<SyncRecord>> chunks;
    // With 200 records and a size of 80 the slices are 0 to 80, 80 to 160 and 160 to 200, ends
    // excluded. `size` must be above zero, or `start` would not advance.
    for (std::size_t start = 0; start < records.size(); start += size) {
        const auto end = std::min(start + size, records.size());
        chunks.emplace_back(records.begin() + static_cast<std::ptrdiff_t>(start),
                            records.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return chunks;
}

} // namespace

// What a queued upload needs of its manager; queued batches hold it weakly.
struct SyncManager::Uploader {
    Uploader(APIClient apiClient, std::string deviceId) : apiClient(std::move(apiClient)), deviceId(std::move(deviceId))
    {
    }

    const APIClient apiClient;
    const std::string deviceId;
    std::mutex callbackMutex;
    StatusCallback onSyncStatusChanged;

    void notify(const SyncStatus& status)
    {
        StatusCallback callback;
        {
            // Copied under the lock but called outside it, so a callback may itself call
            // setOnSyncStatusChanged without deadlock.
            const std::lock_guard guard(callbackMutex);
            callback = onSyncStatusChanged;
        }
        if (callback) {
            callback(status);
        }
    }

    platform::Task<SyncResponse> upload(std::vector<SyncRecord> records, StillToSend stillToSend)
    {
        // Counts the whole batch, before `stillToSend` has removed anything.
        notify(SyncStatus::syncing(static_cast<std::int64_t>(records.size())));
        SyncResponse sums;
        std::int64_t skipped = 0;
        try {
            for (auto& chunk : chunked(records, chunkSize)) {
                if (stillToSend) {
                    // Asked at each chunk's turn, after the earlier chunks were answered, so a
                    // refusal that arises meanwhile still counts.
                    std::erase_if(chunk, [&](const SyncRecord& record) { return !stillToSend(record.id); });
                }
                if (chunk.empty()) {
                    continue;
                }
                const auto response = co_await apiClient.uploadRecords(deviceId, std::move(chunk));
                sums.accepted += response.accepted;
                skipped += response.skipped.value_or(0);
                sums.duplicates += response.duplicates;
            }
        } catch (const std::exception& error) {
            notify(SyncStatus::failed(error.what()));
            throw;
        }
        if (skipped >= 1) {
            sums.skipped = skipped;
        }
        // Also reached when every chunk was left empty, with both sums zero.
        notify(SyncStatus::completed(sums.accepted, sums.duplicates));
        platform::Console::write("[SyncManager] Synced: " + std::to_string(sums.accepted) + " accepted, " +
                                 std::to_string(sums.duplicates) + " duplicates");
        co_return sums;
    }
};

// Chains uploads: each queued batch first waits for the batch queued before it.
class SyncManager::Queue {
public:
    explicit Queue(platform::Executor& executor) : executor_(executor) {}

    platform::TaskHandle<SyncResponse> enqueue(std::weak_ptr<Uploader> owner, std::vector<SyncRecord> records,
                                               StillToSend stillToSend)
    {
        // One lock covers reading and replacing `tail_`, so two threads cannot chain behind the
        // same batch.
        const std::lock_guard guard(mutex_);
        auto task = runAfter(tail_, std::move(owner), std::move(records), std::move(stillToSend));
        tail_ = platform::spawn(executor_, std::move(task));
        return *tail_;
    }

private:
    // Static and with parameters by value: the coroutine frame owns its arguments and holds no
    // pointer to the Queue.
    static platform::Task<SyncResponse> runAfter(std::optional<platform::TaskHandle<SyncResponse>> previous,
                                                 std::weak_ptr<Uploader> owner, std::vector<SyncRecord> records,
                                                 StillToSend stillToSend)
    {
        if (previous) {
            try {
                co_await previous->value();
            } catch (...) {
                // Its caller has its error; a failed batch does not hold up the next one.
            }
        }
        // Locked only after the wait, so a batch still waiting does not keep the uploader alive.
        // Once locked, the uploader lives at least until this upload ends.
        const auto uploader = owner.lock();
        if (!uploader) {
            throw platform::CancellationError();
        }
        co_return co_await uploader->upload(std::move(records), std::move(stillToSend));
    }

    platform::Executor& executor_;
    std::mutex mutex_;
    std::optional<platform::TaskHandle<SyncResponse>> tail_;
};

SyncManager::SyncManager(APIClient apiClient, std::string deviceId, platform::Executor& uploadExecutor)
    : uploader_(std::make_shared<Uploader>(std::move(apiClient), std::move(deviceId))),
      queue_(std::make_unique<Queue>(uploadExecutor))
{
}

// Defined here, where Queue is a complete type, as destroying the unique_ptr requires.
SyncManager::~SyncManager() = default;

platform::Task<SyncResponse> SyncManager::syncRecords(std::vector<SyncRecord> records, StillToSend stillToSend)
{
    if (records.empty()) {
        co_return SyncResponse{};
    }
    // Only the local handle is used after this, so the wait itself does not touch the manager.
    const auto upload = queue_->enqueue(uploader_, std::move(records), std::move(stillToSend));
    co_return co_await upload.value();
}

platform::Task<bool> SyncManager::checkHealth() const
{
    try {
        // Awaited inside the try so that a failed request is caught here.
        co_return co_await uploader_->apiClient.health();
    } catch (const std::exception&) {
        co_return false;
    }
}

platform::Task<ServerStats> SyncManager::serverStats() const
{
    co_return co_await uploader_->apiClient.stats();
}

platform::Task<TrainingStatusResponse> SyncManager::checkTrainingStatus() const
{
    co_return co_await uploader_->apiClient.trainingStatus();
}

void SyncManager::setOnSyncStatusChanged(StatusCallback callback)
{
    // A notify that has already copied the former callback may still call it after this returns.
    const std::lock_guard guard(uploader_->callbackMutex);
    uploader_->onSyncStatusChanged = std::move(callback);
}

} // namespace tarnwell
