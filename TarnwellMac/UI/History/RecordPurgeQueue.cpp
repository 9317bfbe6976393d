#include "TarnwellMac/UI/History/RecordPurgeQueue.hpp"

#include "Platform/Runtime/ErrorDescription.hpp"
#include "TarnwellMac/App/HistoryErasure.hpp"
#include "TarnwellMac/UI/History/HistoryLog.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>

namespace tarnwell {

// What the queued purges share with the queue, which may go before they run.
struct RecordPurgeQueue::State {
    explicit State(platform::NotificationCenter& notifications) : notifications(notifications) {}

    // Runs one purge unless the queue has gone.
    void run(DatabaseManager& db, const std::string& id)
    {
        {
            const std::lock_guard lock(mutex);
            if (closed) {
                --pending;
                return;
            }
            underWay = true;
        }
        {
            const Finished finished{*this};
            purge(db, id);
        }
        notifications.post(std::string(purgeDidEnd));
    }

    static void purge(DatabaseManager& db, const std::string& id)
    {
        try {
            HistoryErasure::removeRecordCopies(db, id);
        } catch (...) {
            historyLog().error("[History] Record %{public}s is deleted, but a copy of it is left on this device until "
                               "the next start: %{public}s",
                               id, platform::describe(std::current_exception()));
        }
    }

    // The queue goes: no purge begins from now on, and the one under way is waited for.
    bool close(std::chrono::milliseconds wait)
    {
        std::unique_lock lock(mutex);
        closed = true;
        return ended.wait_for(lock, wait, [this] { return !underWay; });
    }

    // Marks the purge under way as ended however it ends.
    struct Finished {
        State& state;
        ~Finished()
        {
            {
                const std::lock_guard lock(state.mutex);
                state.underWay = false;
                --state.pending;
            }
            state.ended.notify_all();
        }
    };

    platform::NotificationCenter& notifications;
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t pending = 0; // queued or under way
    bool underWay = false;
    bool closed = false;
};

RecordPurgeQueue::RecordPurgeQueue(platform::Executor& pool, platform::NotificationCenter& notifications)
    : state_(std::make_shared<State>(notifications)), queue_(pool)
{
}

RecordPurgeQueue::~RecordPurgeQueue()
{
    if (!state_->close(endWait)) {
        historyLog().error("[History] A purge of a deleted record is still under way at the end; the next start "
                           "finishes it");
    }
}

void RecordPurgeQueue::purge(std::shared_ptr<DatabaseManager> db, std::string id)
{
    {
        const std::lock_guard lock(state_->mutex);
        ++state_->pending;
    }
    queue_.post([state = state_, db = std::move(db), id = std::move(id)] { state->run(*db, id); });
}

bool RecordPurgeQueue::idle() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->pending == 0;
}

} // namespace tarnwell
