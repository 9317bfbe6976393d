/*
 * Keeps the state of one clipboard content at a time under a single mutex, keyed by a change
 * count. Each replacement advances the count, and calls that carry an older count are then ignored
 * or answered with zero or false, so late reports cannot touch newer content.
 */
#include "Platform/AppKit/PasteboardReadTracker.hpp"

#include <utility>

namespace platform {

Pasteboard::ChangeCount PasteboardReadTracker::changeCount() const
{
    const std::lock_guard lock(mutex_);
    return changeCount_;
}

Pasteboard::ChangeCount PasteboardReadTracker::replaced()
{
    const std::lock_guard lock(mutex_);
    // Resets what belongs to the old content. The last focused take stays, because it is compared
    // by count across changes.
    reads_ = 0;
    ownerLeft_ = false;
    waiting_.clear();
    return ++changeCount_;
}

void PasteboardReadTracker::noteTakenByFocusedApplication(ChangeCount count)
{
    const std::lock_guard lock(mutex_);
    if (count == changeCount_) {
        lastFocusedTake_ = count;
    }
}

void PasteboardReadTracker::noteLeftWithoutOwner(ChangeCount count)
{
    const std::lock_guard lock(mutex_);
    if (count == changeCount_) {
        ownerLeft_ = true;
    }
}

bool PasteboardReadTracker::takenByFocusedApplicationSince(ChangeCount count) const
{
    const std::lock_guard lock(mutex_);
    // Strictly greater: a take noted at count 5 is since 4, but not since 5 itself.
    return lastFocusedTake_ > count;
}

bool PasteboardReadTracker::leftWithoutOwner(ChangeCount count) const
{
    const std::lock_guard lock(mutex_);
    return count == changeCount_ && ownerLeft_;
}

std::uint64_t PasteboardReadTracker::readCount(ChangeCount count) const
{
    const std::lock_guard lock(mutex_);
    return count == changeCount_ ? reads_ : 0;
}

void PasteboardReadTracker::whenRead(ChangeCount count, std::uint64_t readsSoFar, std::function<void()> callback)
{
    {
        const std::lock_guard lock(mutex_);
        if (count != changeCount_) {
            return;
        }
        // Checked and queued under one lock, so a fetch cannot slip in between and leave the
        // callback waiting.
        if (reads_ <= readsSoFar) {
            waiting_.push_back({readsSoFar, std::move(callback)});
            return;
        }
    }
    // Runs after the lock's scope ends: the mutex is not recursive, and a callback that calls the
    // tracker would otherwise lock it twice.
    callback();
}

void PasteboardReadTracker::countRead(ChangeCount count)
{
    // Collects the callbacks under the lock to run them after it is released.
    std::vector<std::function<void()>> due;
    {
        const std::lock_guard lock(mutex_);
        if (count != changeCount_) {
            return;
        }
        ++reads_;
        std::erase_if(waiting_, [&](Waiting& pending) {
            // Waits for more than the given number: with readsSoFar 1, the first fetch keeps the
            // entry and the second releases it.
            if (pending.readsSoFar >= reads_) {
                return false;
            }
            due.push_back(std::move(pending.callback));
            return true;
        });
    }
    for (const auto& callback : due) {
        callback();
    }
}

std::size_t PasteboardReadTracker::pendingCallbacks() const
{
    const std::lock_guard lock(mutex_);
    return waiting_.size();
}

} // namespace platform
