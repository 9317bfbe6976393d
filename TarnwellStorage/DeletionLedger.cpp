/*
 * Numbers deletions with one growing counter, so that a mark is the counter's value and a record
 * counts as deleted since a mark when its number is strictly greater. One mutex guards the
 * counter, the deletion numbers and the watchers. Callbacks are moved out under that lock and run
 * after it is released.
 */
#include "TarnwellStorage/DeletionLedger.hpp"

namespace tarnwell {

DeletionLedger::Watch::Watch(DeletionLedger& ledger, std::string id, Mark since, std::function<void()> onDeleted)
    : ledger_(ledger)
{
    // The check and the registration share one lock, so a deletion falls either before the check
    // or after the watcher is in place.
    std::unique_lock lock(ledger_.mutex_);
    key_ = ledger_.nextKey_++;
    if (ledger_.deletedSinceLocked(id, since)) {
        lock.unlock();
        onDeleted();
        return;
    }
    ledger_.watchers_.emplace(key_, Watcher{std::move(id), std::move(onDeleted)});
}

DeletionLedger::Watch::~Watch()
{
    const std::lock_guard lock(ledger_.mutex_);
    // Erases nothing when the callback was already taken, since each watch has its own key.
    ledger_.watchers_.erase(key_);
}

DeletionLedger::Mark DeletionLedger::mark() const
{
    const std::lock_guard lock(mutex_);
    return deletions_;
}

void DeletionLedger::noteDeleted(const std::string& id)
{
    std::vector<std::function<void()>> due;
    {
        const std::lock_guard lock(mutex_);
        // After a mark of 3 this deletion gets 4, and 4 > 3 reports it; a mark taken afterwards is
        // 4 and does not.
        deleted_[id] = ++deletions_;
        due = takeWatchers([&](const Watcher& watcher) { return watcher.id == id; });
    }
    run(due);
}

void DeletionLedger::noteAllDeleted()
{
    std::vector<std::function<void()>> due;
    {
        const std::lock_guard lock(mutex_);
        lastAllDeleted_ = ++deletions_;
        // Covered by the deletion of everything from now on.
        deleted_.clear();
        due = takeWatchers([](const Watcher&) { return true; });
    }
    run(due);
}

bool DeletionLedger::deletedSince(const std::string& id, Mark since) const
{
    const std::lock_guard lock(mutex_);
    return deletedSinceLocked(id, since);
}

bool DeletionLedger::allDeletedSince(Mark since) const
{
    const std::lock_guard lock(mutex_);
    return lastAllDeleted_ > since;
}

bool DeletionLedger::deletedSinceLocked(const std::string& id, Mark since) const
{
    if (lastAllDeleted_ > since) {
        return true;
    }
    const auto found = deleted_.find(id);
    return found != deleted_.end() && found->second > since;
}

template <class Matches>
std::vector<std::function<void()>> DeletionLedger::takeWatchers(Matches matches)
{
    std::vector<std::function<void()>> taken;
    for (auto it = watchers_.begin(); it != watchers_.end();) {
        if (matches(it->second)) {
            taken.push_back(std::move(it->second.onDeleted));
            it = watchers_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void DeletionLedger::run(const std::vector<std::function<void()>>& callbacks)
{
    // Watchers are taken in key order, so callbacks run in the order their watches were made.
    for (const auto& callback : callbacks) {
        callback();
    }
}

} // namespace tarnwell
