/*
 * Keeps unit counts in a tree of progress objects, each guarded by its own mutex. Changes to the
 * counts go through update, which notices the step from unfinished to finished and tells the
 * parent; childFinished then runs the parent's own update, so completion can climb several levels.
 * Reading a fraction goes the other way, from a parent down into its children.
 */
#include "Quillon/Utilities/Progress.hpp"

#include <algorithm>
#include <stdexcept>

namespace quillon {

template <class Change>
void Progress::update(Change&& change)
{
    std::shared_ptr<Progress> parent;
    {
        const std::lock_guard lock(mutex_);
        // The state from before the change is needed so that only the step into finished reports.
        // parent_ is then cleared, so a child reports once even if its counts drop and rise again.
        const bool wasFinished = finishedLocked();
        change();
        if (wasFinished || !finishedLocked()) return;
        parent = parent_.lock();
        parent_.reset();
    }
    // Outside our lock: the parent locks itself and may in turn report to its own parent.
    if (parent) parent->childFinished(this);
}

std::int64_t Progress::totalUnitCount() const
{
    const std::lock_guard lock(mutex_);
    return totalUnitCount_;
}

void Progress::setTotalUnitCount(std::int64_t units)
{
    update([&] { totalUnitCount_ = units; });
}

std::int64_t Progress::completedUnitCount() const
{
    const std::lock_guard lock(mutex_);
    return completedUnitCount_;
}

void Progress::setCompletedUnitCount(std::int64_t units)
{
    update([&] { completedUnitCount_ = units; });
}

double Progress::fractionCompleted() const
{
    std::int64_t total = 0;
    double completed = 0;
    // Copied under the lock and read after it, so the parent's lock is not held while a child
    // takes its own.
    std::vector<Child> children;
    {
        const std::lock_guard lock(mutex_);
        total = totalUnitCount_;
        completed = static_cast<double>(completedUnitCount_);
        children = children_;
    }
    if (total <= 0) return 0;
    for (const auto& child : children) {
        // A child adds its share of its pending units: with 20 of 100 done and a half-done child
        // worth 40, the result is (20 + 20) / 100 = 0.4.
        completed +=
            std::clamp(child.progress->fractionCompleted(), 0.0, 1.0) * static_cast<double>(child.pendingUnitCount);
    }
    return completed / static_cast<double>(total);
}

bool Progress::isFinished() const
{
    const std::lock_guard lock(mutex_);
    return finishedLocked();
}

void Progress::addChild(const std::shared_ptr<Progress>& child, std::int64_t pendingUnitCount)
{
    if (!child || child.get() == this) throw std::logic_error("A progress object cannot be its own child");
    const auto self = weak_from_this().lock();
    if (!self) throw std::logic_error("A parent progress must be held by a shared pointer");
    bool childDone = false;
    {
        const std::lock_guard childLock(child->mutex_);
        if (child->attached_) throw std::logic_error("The progress object already has a parent");
        // Never cleared, so a child cannot be added again, even after it finished and left its
        // parent.
        child->attached_ = true;
        childDone = child->finishedLocked();
    }
    if (childDone) {
        update([&] { completedUnitCount_ += pendingUnitCount; });
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        children_.push_back({child, pendingUnitCount});
    }
    // Linked only now that the entry exists; a child that finished meanwhile reported to nobody.
    {
        const std::lock_guard childLock(child->mutex_);
        childDone = child->finishedLocked();
        if (!childDone) child->parent_ = self;
    }
    if (childDone) childFinished(child.get());
}

void Progress::childFinished(const Progress* child)
{
    update([&] {
        const auto found = std::find_if(children_.begin(), children_.end(),
                                        [child](const Child& entry) { return entry.progress.get() == child; });
        if (found == children_.end()) return;
        // The units are credited before erase, which invalidates found.
        completedUnitCount_ += found->pendingUnitCount;
        children_.erase(found);
    });
}

} // namespace quillon
