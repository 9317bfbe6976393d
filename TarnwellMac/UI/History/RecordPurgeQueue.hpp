#pragma once

#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/SerialExecutor.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwell {

class DatabaseManager;

// The purges of the records deleted in History (HistoryErasure::removeRecordCopies), one at a
// time in the order of the deletions: side by side, each would find the backups and the log busy
// with the other. Owned by the application, so that every History screen shares it. Going, it
// waits a while for the purge under way and skips those not begun: each deletion's purge is noted
// in the history file, and the next start does it.
class RecordPurgeQueue {
public:
    // Posted on the queue's notification center after each purge, done or not, from the pool's thread.
    static constexpr std::string_view purgeDidEnd = "recordPurgeDidEnd";
    // A purge meets SQLite's busy timeout (5 s) at the log whenever a reader holds it, and rarely at
    // a backup: room for both.
    static constexpr std::chrono::seconds endWait{15};

    // `pool`: where the purges run, one after the other. `notifications`: where purgeDidEnd is posted.
    RecordPurgeQueue(platform::Executor& pool, platform::NotificationCenter& notifications);
    // Skips the purges not begun and waits up to `endWait` for the one under way; a purge that
    // outlasts the wait is logged and goes on.
    ~RecordPurgeQueue();
    RecordPurgeQueue(const RecordPurgeQueue&) = delete;
    RecordPurgeQueue& operator=(const RecordPurgeQueue&) = delete;

    // Queues the purge of the deleted record `id`. A purge that fails is logged ("[History] Record
    // <id> is deleted, but a copy of it is left on this device until the next start: <error>") and
    // stays noted for the next start.
    void purge(std::shared_ptr<DatabaseManager> db, std::string id);
    // No purge is queued or under way.
    bool idle() const;

private:
    struct State;

    std::shared_ptr<State> state_;
    platform::SerialExecutor queue_;
};

} // namespace tarnwell
