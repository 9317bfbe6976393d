#pragma once

#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwell {

class DatabaseManager;

// The purges of the records deleted in History (HistoryErasure::removeRecordCopies), one at a
// time in the order of the deletions: side by side, each would find the backups and the log busy
// with the other. Owned by the application, so that every History screen shares it. A purge that
// a reader keeps from a log waits for its next try holding nothing, so that deletions and
// dictations write meanwhile. Going, it waits a while for a try under way and skips the rest: each
// deletion's purge is noted in the history file, and the next start does it.
class RecordPurgeQueue {
public:
    // Posted on the queue's notification center after each purge, done or not, from the pool's thread.
    static constexpr std::string_view purgeDidEnd = "recordPurgeDidEnd";
    // A purge that a reader or another checkpoint keeps from a log (platform::DatabaseError::isBusy)
    // is tried again this long after, until `patience` has passed since its first try.
    static constexpr std::chrono::milliseconds retryInterval{250};
    static constexpr std::chrono::seconds patience{5};
    // A try waits for no reader; only another program writing to a backup or to the history holds
    // it, up to SQLite's busy timeout (5 s) at each, which this leaves room for at three of them.
    static constexpr std::chrono::seconds endWait{15};

    // `pool`: where the tries run. `clock`: when a purge is tried again. `notifications`: where
    // purgeDidEnd is posted.
    RecordPurgeQueue(platform::Executor& pool, platform::Clock& clock, platform::NotificationCenter& notifications);
    // Skips the purges not begun, ends a purge waiting for its next try as failed, and waits up to
    // `endWait` for a try under way; a try that outlasts the wait is logged and goes on.
    ~RecordPurgeQueue();
    RecordPurgeQueue(const RecordPurgeQueue&) = delete;
    RecordPurgeQueue& operator=(const RecordPurgeQueue&) = delete;

    // Queues the purge of the deleted record `id`. A purge that fails, or is still kept from a log
    // after `patience`, is logged ("[History] Record <id> is deleted, but a copy of it is left on
    // this device until the next start: <error>") and stays noted for the next start.
    void purge(std::shared_ptr<DatabaseManager> db, std::string id);
    // Taken as the deletion of the record `id` begins, given up once its purge is queued here (or
    // the deletion failed): until then that purge counts as pending, since the history file may
    // already note it.
    using DeletionHold = std::shared_ptr<const void>;
    DeletionHold holdForDeletion(std::string id);
    // No purge is queued, under way or waiting for its next try, and no deletion holds the queue.
    bool idle() const;
    // The purge of the record `id` is queued, under way or waiting for its next try, or its
    // deletion holds the queue: a copy of it is being removed, not left.
    bool pending(const std::string& id) const;
    // How many purges have ended (done, given up, or ended by the queue's going) so far; each end
    // counts before its purgeDidEnd is posted.
    std::uint64_t endedCount() const;

private:
    struct State;

    std::shared_ptr<State> state_;
};

} // namespace tarnwell
