#pragma once

#include "Platform/Runtime/Executor.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// A fixed number of worker threads for blocking work (file and database I/O, keyring calls,
// inference). Network transfers never run here: they wait on the HttpTransferLoop's one thread.
// Work runs in posting order across the workers, so not one at a time.
class ThreadPool final : public Executor {
public:
    explicit ThreadPool(std::size_t threadCount);
    // Runs everything already posted (and whatever that work posts), then joins the workers.
    ~ThreadPool() override;

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(Work work) override;
    std::size_t threadCount() const;

    // The process-wide pool for blocking work: one thread per CPU the process may use but at
    // least four, as much of the work waits rather than computes; never joined.
    static ThreadPool& shared();

private:
    void workLoop();

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Work> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace platform
