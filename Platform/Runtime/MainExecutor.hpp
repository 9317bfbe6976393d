#pragma once

#include "Platform/Runtime/Executor.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

// The main actor: a run loop on the thread that calls run(). UI state and the dictation
// controller live here; callbacks from other threads hop onto it with post().
class MainExecutor final : public Executor {
public:
    static MainExecutor& shared();

    void post(Work work) override;
    // Runs posted work on the calling thread until stop(); a later run() starts afresh.
    void run();
    // Thread-safe; run() returns after the item in progress.
    void stop();
    // True on the thread currently inside run().
    bool isRunningOnCurrentThread() const;

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Work> queue_;
    bool stopRequested_ = false;
    std::atomic<std::thread::id> runner_{};
};

} // namespace platform
