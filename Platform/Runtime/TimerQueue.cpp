/*
 * Keeps pending timers in a binary heap whose front has the earliest deadline. Cancelled timers
 * stay in the heap until they reach the front, where popDue() and nextDeadline() discard them
 * before looking.
 */
#include "Platform/Runtime/TimerQueue.hpp"

#include <algorithm>
#include <utility>

namespace platform {

void TimerQueue::add(TimePoint deadline, std::shared_ptr<Timer> timer)
{
    entries_.push_back(Entry{deadline, nextSequence_++, std::move(timer)});
    std::push_heap(entries_.begin(), entries_.end());
}

std::optional<std::pair<TimerQueue::TimePoint, std::shared_ptr<Timer>>> TimerQueue::popDue(TimePoint now)
{
    dropCancelled();
    if (entries_.empty() || entries_.front().deadline > now) {
        return std::nullopt;
    }
    std::pop_heap(entries_.begin(), entries_.end());
    Entry entry = std::move(entries_.back());
    entries_.pop_back();
    // Due at 100 with interval 30 and popped at 250, it goes back for 130, so missed periods are
    // delivered one per call.
    if (entry.timer->repeats()) {
        add(entry.deadline + entry.timer->interval(), entry.timer);
    }
    return std::make_pair(entry.deadline, std::move(entry.timer));
}

std::optional<TimerQueue::TimePoint> TimerQueue::nextDeadline()
{
    dropCancelled();
    if (entries_.empty()) {
        return std::nullopt;
    }
    return entries_.front().deadline;
}

std::size_t TimerQueue::liveCount() const
{
    // Counts over the whole heap, since cancelled entries may still lie below the front.
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.timer->isCancelled(); }));
}

void TimerQueue::clear()
{
    entries_.clear();
}

void TimerQueue::dropCancelled()
{
    while (!entries_.empty() && entries_.front().timer->isCancelled()) {
        std::pop_heap(entries_.begin(), entries_.end());
        entries_.pop_back();
    }
}

} // namespace platform
