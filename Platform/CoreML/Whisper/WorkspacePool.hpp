#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

// Scratch objects reused from one call to the next. Each call leases its own for as long as
// it runs, so concurrent calls never share one, and a sequence of calls keeps working in
// memory that is already mapped: fresh large buffers cost a page fault per page and a fill.
// At most `idle` objects are kept between calls.
template <typename T>
class WorkspacePool {
public:
    class Lease {
    public:
        Lease(WorkspacePool& pool, std::unique_ptr<T> item) : pool_(&pool), item_(std::move(item)) {}
        ~Lease()
        {
            if (item_) pool_->giveBack(std::move(item_));
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        T& operator*() const { return *item_; }
        T* operator->() const { return item_.get(); }

    private:
        WorkspacePool* pool_;
        std::unique_ptr<T> item_;
    };

    explicit WorkspacePool(std::size_t idle) : idle_(idle) {}

    Lease lease()
    {
        std::unique_ptr<T> item;
        {
            std::lock_guard lock(mutex_);
            if (!items_.empty()) {
                item = std::move(items_.back());
                items_.pop_back();
            }
        }
        if (!item) item = std::make_unique<T>();
        return Lease(*this, std::move(item));
    }

private:
    void giveBack(std::unique_ptr<T> item)
    {
        std::lock_guard lock(mutex_);
        if (items_.size() < idle_) items_.push_back(std::move(item));
    }

    std::size_t idle_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> items_;
};

} // namespace platform
