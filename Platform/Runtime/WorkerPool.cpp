#include "Platform/Runtime/WorkerPool.hpp"

#include "Platform/Runtime/AvailableCpuCount.hpp"

#include <algorithm>
#include <utility>
#include <cblas.h>
#include <immintrin.h>

namespace platform {

namespace {

constexpr int kSpinRounds = 4000; // about 50 µs of pause instructions

} // namespace

WorkerPool& WorkerPool::shared()
{
    static WorkerPool pool([] {
        openblas_set_num_threads(1);
        return availableCpuCount();
    }());
    return pool;
}

WorkerPool::WorkerPool(std::size_t threads)
{
    for (std::size_t i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool()
{
    stopping_.store(true);
    {
        std::lock_guard lock(sleepMutex_);
        wake_.notify_all();
    }
    for (auto& worker : workers_) worker.join();
}

void WorkerPool::SpinLock::lock() noexcept
{
    while (locked_.exchange(true, std::memory_order_acquire)) {
        while (locked_.load(std::memory_order_relaxed)) _mm_pause();
    }
}

// A throw must neither leave a worker thread (that ends the process) nor leave parallelFor while
// other threads still run the caller's body: it is kept for the caller, and what is left is skipped.
void WorkerPool::runChunk(Job& job, std::size_t index)
{
    if (job.failed.load(std::memory_order_relaxed)) return;
    const std::size_t begin = index * job.chunk;
    try {
        (*job.body)(begin, std::min(job.count, begin + job.chunk));
    } catch (...) {
        std::lock_guard lock(job.mutex);
        if (!job.error) job.error = std::current_exception();
        job.failed.store(true, std::memory_order_relaxed);
    }
}

void WorkerPool::runChunks(Job& job)
{
    for (std::size_t index = job.next.fetch_add(1); index < job.chunks; index = job.next.fetch_add(1)) {
        runChunk(job, index);
        if (job.done.fetch_add(1) + 1 == job.chunks) {
            std::lock_guard lock(job.mutex);
            job.finished.notify_all();
        }
    }
}

void WorkerPool::waitUntilDone(Job& job)
{
    // The other chunks are usually a few microseconds from done: sleeping on the condition
    // variable and being woken costs more than that, and a finishing worker only makes the
    // wake-up call when someone sleeps.
    for (int round = 0; round < kSpinRounds && job.done.load() != job.chunks; ++round) _mm_pause();
    if (job.done.load() == job.chunks) return;
    std::unique_lock lock(job.mutex);
    job.finished.wait(lock, [&] { return job.done.load() == job.chunks; });
}

void WorkerPool::parallelFor(std::size_t count, std::size_t grain, const Body& body)
{
    if (count == 0) return;
    const std::size_t chunks = std::clamp<std::size_t>(count / std::max<std::size_t>(grain, 1), 1, 4 * threadCount());
    if (chunks == 1 || workers_.empty()) {
        body(0, count);
        return;
    }
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->count = count;
    job->chunk = (count + chunks - 1) / chunks;
    job->chunks = (count + job->chunk - 1) / job->chunk;
    {
        std::lock_guard lock(queueLock_);
        jobs_.push_back(job);
        pending_.store(jobs_.size());
    }
    // A worker counts itself a sleeper before it last looks at `pending_`, so either it sees
    // this job or this call sees it and wakes it.
    if (sleepers_.load() != 0) {
        std::lock_guard lock(sleepMutex_);
        wake_.notify_all();
    }
    runChunks(*job);
    retire(job);
    waitUntilDone(*job);
    // Taken out of the job: the exception then ends on this thread, after its handler, and not on
    // a worker that happens to drop the job last while the handler still reads it.
    if (auto error = std::exchange(job->error, nullptr)) std::rethrow_exception(std::move(error));
}

// Every chunk is claimed once runChunks returns; no worker needs the job any more.
void WorkerPool::retire(const std::shared_ptr<Job>& job)
{
    std::lock_guard lock(queueLock_);
    const auto found = std::find(jobs_.begin(), jobs_.end(), job);
    if (found != jobs_.end()) jobs_.erase(found);
    pending_.store(jobs_.size());
}

std::shared_ptr<WorkerPool::Job> WorkerPool::takeJob()
{
    while (!jobs_.empty() && jobs_.front()->next.load() >= jobs_.front()->chunks) jobs_.pop_front();
    pending_.store(jobs_.size());
    return jobs_.empty() ? nullptr : jobs_.front();
}

std::shared_ptr<WorkerPool::Job> WorkerPool::nextJob()
{
    for (int round = 0; round < kSpinRounds; ++round) {
        if (pending_.load(std::memory_order_relaxed) != 0) {
            std::lock_guard lock(queueLock_);
            if (auto job = takeJob()) return job;
        }
        _mm_pause();
    }
    std::unique_lock lock(sleepMutex_);
    sleepers_.fetch_add(1);
    wake_.wait(lock, [this] { return stopping_.load() || pending_.load() != 0; });
    sleepers_.fetch_sub(1);
    return nullptr;
}

void WorkerPool::work()
{
    while (!stopping_.load()) {
        if (auto job = nextJob()) runChunks(*job);
    }
}

} // namespace platform
