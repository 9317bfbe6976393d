#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quillon {

// Work counted in units (a transcription counts samples). A child added with a pending unit
// count contributes its fraction of those units to its parent's fraction; once the child
// finishes, the parent completes those units and lets the child go. Every operation may be
// called from any thread. Hold progress objects in a std::shared_ptr: a parent links to its
// children by shared pointer and a child to its parent weakly.
class Progress : public std::enable_shared_from_this<Progress> {
public:
    Progress() = default;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    std::int64_t totalUnitCount() const;
    void setTotalUnitCount(std::int64_t units);
    std::int64_t completedUnitCount() const;
    void setCompletedUnitCount(std::int64_t units);

    // completed ÷ total, children counted by their share of their pending units; 0 while the
    // total is not positive.
    double fractionCompleted() const;
    // The total is positive and the completed count has reached it.
    bool isFinished() const;

    // Throws std::logic_error when this object is not held by a std::shared_ptr, when `child`
    // is null, this object itself, or already has a parent.
    void addChild(const std::shared_ptr<Progress>& child, std::int64_t pendingUnitCount);

private:
    struct Child {
        std::shared_ptr<Progress> progress;
        std::int64_t pendingUnitCount = 0;
    };

    // Runs `change` under the lock and reports to the parent when it made this object finished.
    template <class Change>
    void update(Change&& change);
    void childFinished(const Progress* child);
    bool finishedLocked() const { return totalUnitCount_ > 0 && completedUnitCount_ >= totalUnitCount_; }

    mutable std::mutex mutex_;
    std::int64_t totalUnitCount_ = 0;
    std::int64_t completedUnitCount_ = 0;
    std::vector<Child> children_;
    std::weak_ptr<Progress> parent_;
    bool attached_ = false;
};

} // namespace quillon
