#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// The process's compute threads for parallel loops: one per CPU the process may use, shared by
// the models' predictions and the audio and decoding work around them. All such parallelism goes
// through here and OpenBLAS is kept single-threaded, so the matrix library's threads never
// compete with ours or with other windows decoding at once. Idle workers spin briefly before
// sleeping, because a decoder step opens a hundred short parallel regions.
class WorkerPool {
public:
    using Body = std::function<void(std::size_t begin, std::size_t end)>;

    static WorkerPool& shared();

    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `body` over [0, count) in chunks of at least `grain` items, on the workers and the
    // calling thread, and returns when every chunk is done. Safe to call from several threads.
    // When a chunk throws, the chunks not yet started are skipped and the first exception is
    // rethrown here once no thread runs `body` any more.
    void parallelFor(std::size_t count, std::size_t grain, const Body& body);

    std::size_t threadCount() const noexcept { return workers_.size() + 1; }

private:
    struct Job {
        const Body* body;
        std::size_t count;
        std::size_t chunk;
        std::size_t chunks;
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> done{0};
        std::atomic<bool> failed{false};
        std::exception_ptr error; // the first chunk's exception; written once, under `mutex`
        std::mutex mutex;
        std::condition_variable finished;
    };

    // Guards the queue for one push or pop: far shorter than a sleep and wake-up in the
    // kernel, which is what a contended mutex costs.
    class SpinLock {
    public:
        void lock() noexcept;
        void unlock() noexcept { locked_.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> locked_{false};
    };

    static void runChunks(Job& job);
    static void runChunk(Job& job, std::size_t index);
    static void waitUntilDone(Job& job);
    std::shared_ptr<Job> takeJob(); // with queueLock_ held
    std::shared_ptr<Job> nextJob();
    void retire(const std::shared_ptr<Job>& job);
    void work();

    SpinLock queueLock_;
    std::deque<std::shared_ptr<Job>> jobs_;
    std::atomic<std::size_t> pending_{0}; // jobs_.size(), read without the lock while spinning
    std::mutex sleepMutex_;
    std::condition_variable wake_;
    std::atomic<std::size_t> sleepers_{0};
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> workers_;
};

} // namespace platform
