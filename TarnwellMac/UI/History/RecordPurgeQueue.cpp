#include "TarnwellMac/UI/History/RecordPurgeQueue.hpp"

#include "Platform/Database/DatabaseError.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"
#include "Platform/Runtime/TimerHandle.hpp"
#include "TarnwellMac/App/HistoryErasure.hpp"
#include "TarnwellMac/UI/History/HistoryLog.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tarnwell {

namespace {

// One try of the purge of `id`: nothing when it is done, else why not.
std::exception_ptr tryPurge(DatabaseManager& db, const std::string& id)
{
    try {
        HistoryErasure::removeRecordCopies(db, id);
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

// A reader or another checkpoint was in the way: the same try may succeed later.
bool worthAnotherTry(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const platform::DatabaseError& error) {
        return error.isBusy();
    } catch (...) {
        return false;
    }
}

void logCopyLeft(const std::string& id, const std::exception_ptr& failure)
{
    historyLog().error("[History] Record %{public}s is deleted, but a copy of it is left on this device until "
                       "the next start: %{public}s",
                       id, platform::describe(failure));
}

} // namespace

// What the tries share with the queue, which may go before they end.
struct RecordPurgeQueue::State : std::enable_shared_from_this<State> {
    struct Purge {
        std::shared_ptr<DatabaseManager> db;
        std::string id;
        std::optional<platform::Clock::TimePoint> firstTry;
        std::exception_ptr lastFailure;
    };

    State(platform::Executor& pool, platform::Clock& clock, platform::NotificationCenter& notifications)
        : pool(pool), clock(clock), notifications(notifications)
    {
    }

    void add(Purge purge)
    {
        const std::lock_guard lock(mutex);
        queued.push_back(std::move(purge));
        if (!current) {
            beginNext();
        }
    }

    // Tries the purge begun, unless the queue has gone; on the pool.
    void tryCurrent()
    {
        std::shared_ptr<DatabaseManager> db;
        std::string id;
        {
            const std::lock_guard lock(mutex);
            if (closed || !current) {
                return;
            }
            trying = true;
            current->firstTry = current->firstTry.value_or(clock.now());
            db = current->db;
            id = current->id;
        }
        std::exception_ptr failure = tryPurge(*db, id);
        std::unique_lock lock(mutex);
        trying = false;
        current->lastFailure = failure;
        if (failure && worthAnotherTry(failure) && !closed && clock.now() - *current->firstTry < patience) {
            nextTry = clock.scheduleAfter(retryInterval, pool, [weak = weak_from_this()] {
                if (const auto self = weak.lock()) {
                    self->tryCurrent();
                }
            });
            lock.unlock();
            triedOnce.notify_all();
            return;
        }
        endCurrent();
        const bool open = !closed;
        lock.unlock();
        triedOnce.notify_all();
        if (open) {
            notifications.post(std::string(purgeDidEnd));
        }
    }

    // The queue goes: no purge begins or is tried again from now on, and a try under way is waited for.
    bool close(std::chrono::milliseconds wait)
    {
        std::unique_lock lock(mutex);
        closed = true;
        queued.clear();
        nextTry.cancel();
        if (!triedOnce.wait_for(lock, wait, [this] { return !trying; })) {
            return false;
        }
        if (current) { // waiting for its next try
            endCurrent();
        }
        return true;
    }

    bool idle() const
    {
        const std::lock_guard lock(mutex);
        return !current && queued.empty() && deleting.empty();
    }

    bool pending(const std::string& id) const
    {
        const std::lock_guard lock(mutex);
        return (current && current->id == id) || deleting.contains(id) ||
               std::any_of(queued.begin(), queued.end(), [&](const Purge& purge) { return purge.id == id; });
    }

    std::uint64_t endedCount() const
    {
        const std::lock_guard lock(mutex);
        return ended;
    }

    DeletionHold hold(std::string id)
    {
        const std::lock_guard lock(mutex);
        const auto held = deleting.insert(std::move(id));
        return {this, [self = shared_from_this(), held](const void*) {
                    const std::lock_guard released(self->mutex);
                    self->deleting.erase(held);
                }};
    }

    platform::Executor& pool;
    platform::Clock& clock;
    platform::NotificationCenter& notifications;
    mutable std::mutex mutex;
    std::condition_variable triedOnce;
    std::deque<Purge> queued;     // not begun
    std::optional<Purge> current; // begun: being tried, or waiting for its next try
    std::multiset<std::string> deleting; // the ids of the holds given out and not given up
    std::uint64_t ended = 0;             // purges ended, done or not
    bool trying = false;
    platform::TimerHandle nextTry;
    bool closed = false;

private:
    // With the mutex held.
    void beginNext()
    {
        current = std::move(queued.front());
        queued.pop_front();
        pool.post([self = shared_from_this()] { self->tryCurrent(); });
    }

    // With the mutex held: the purge begun ends as its last try did, and the next one begins.
    void endCurrent()
    {
        if (current->lastFailure) {
            logCopyLeft(current->id, current->lastFailure);
        }
        current.reset();
        ++ended;
        if (!closed && !queued.empty()) {
            beginNext();
        }
    }
};

RecordPurgeQueue::RecordPurgeQueue(platform::Executor& pool, platform::Clock& clock,
                                   platform::NotificationCenter& notifications)
    : state_(std::make_shared<State>(pool, clock, notifications))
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
    state_->add({.db = std::move(db), .id = std::move(id)});
}

RecordPurgeQueue::DeletionHold RecordPurgeQueue::holdForDeletion(std::string id)
{
    return state_->hold(std::move(id));
}

bool RecordPurgeQueue::idle() const
{
    return state_->idle();
}

bool RecordPurgeQueue::pending(const std::string& id) const
{
    return state_->pending(id);
}

std::uint64_t RecordPurgeQueue::endedCount() const
{
    return state_->endedCount();
}

} // namespace tarnwell
