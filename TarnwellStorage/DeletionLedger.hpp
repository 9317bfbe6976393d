#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwell {

// What this run deleted from the history, for the work that read records before a deletion and
// finishes after it (a pull, a cloud retry, an upload): such work notes a mark before it reads, and
// leaves out what was deleted after that mark, so that nothing deleted is stored or sent again.
// Safe to use from any number of threads at once.
class DeletionLedger final {
public:
    // How many deletions this run had made when it was taken.
    using Mark = std::uint64_t;

    // Runs `onDeleted` once, when record `id` is deleted while the watch lives; at once, before
    // the constructor returns, when it was deleted after `since` already. `onDeleted` runs on the
    // deleting thread, inside the deletion's transaction, and must not call the ledger nor touch
    // the database: the deletion holds its write, which a write there would wait for forever.
    class Watch final {
    public:
        Watch(DeletionLedger& ledger, std::string id, Mark since, std::function<void()> onDeleted);
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        ~Watch();

    private:
        DeletionLedger& ledger_;
        std::uint64_t key_;
    };

    Mark mark() const;
    // Called by the deletion itself, inside its transaction: the watches of the records it covers
    // run then, on the deleting thread.
    void noteDeleted(const std::string& id);
    void noteAllDeleted();

    // Whether `id` was deleted after `since`, on its own or with everything.
    bool deletedSince(const std::string& id, Mark since) const;
    bool allDeletedSince(Mark since) const;

private:
    struct Watcher {
        std::string id;
        std::function<void()> onDeleted;
    };

    bool deletedSinceLocked(const std::string& id, Mark since) const;
    // Removes and returns the watchers that `matches` picks, for the caller to run once unlocked.
    template <class Matches>
    std::vector<std::function<void()>> takeWatchers(Matches matches);
    static void run(const std::vector<std::function<void()>>& callbacks);

    mutable std::mutex mutex_;
    Mark deletions_ = 0;
    Mark lastAllDeleted_ = 0;
    // Records deleted on their own since the last deletion of everything, with their deletion's number.
    std::unordered_map<std::string, Mark> deleted_;
    std::uint64_t nextKey_ = 0;
    std::map<std::uint64_t, Watcher> watchers_;
};

} // namespace tarnwell
