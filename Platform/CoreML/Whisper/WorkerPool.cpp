#include "Platform/CoreML/Whisper/WorkerPool.hpp"

#include <algorithm>
#include <cblas.h>
#include <immintrin.h>

namespace platform {

namespace {

constexpr int kSpinRounds = 4000; // about 50 µs of pause instructions

} // namespace

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool([] {
        openblas_set_num_threads(1);
        return static_cast<std::size_t>(std::max(1u, std::thread::hardware_concurrency()));
    }());
    return pool;
}

WorkerPool::WorkerPool(std::size_t threads) {
    for (std::size_t i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void WorkerPool::runChunks(Job& job) {
    for (std::size_t index = job.next.fetch_add(1); index < job.chunks; index = job.next.fetch_add(1)) {
        const std::size_t begin = index * job.chunk;
        (*job.body)(begin, std::min(job.count, begin + job.chunk));
        if (job.done.fetch_add(1) + 1 == job.chunks) {
            std::lock_guard lock(job.mutex);
            job.finished.notify_all();
        }
    }
}

void WorkerPool::parallelFor(std::size_t count, std::size_t grain, const Body& body) {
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
        std::lock_guard lock(mutex_);
        jobs_.push_back(job);
        pending_.store(jobs_.size());
    }
    wake_.notify_all();
    runChunks(*job);
    // The other chunks are usually a few microseconds from done: sleeping on the condition
    // variable and being woken costs more than that, and a finishing worker only makes the
    // wake-up call when someone sleeps.
    for (int round = 0; round < kSpinRounds && job->done.load() != job->chunks; ++round) _mm_pause();
    if (job->done.load() == job->chunks) return;
    std::unique_lock lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done.load() == job->chunks; });
}

std::shared_ptr<WorkerPool::Job> WorkerPool::waitForJob() {
    for (int round = 0; round < kSpinRounds && pending_.load(std::memory_order_relaxed) == 0; ++round) _mm_pause();
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return nullptr;
    auto job = jobs_.front();
    // Every chunk is claimed once this job leaves the queue; late workers find it empty.
    if (job->next.load() >= job->chunks) {
        jobs_.pop_front();
        pending_.store(jobs_.size());
    }
    return job;
}

void WorkerPool::work() {
    while (auto job = waitForJob()) {
        runChunks(*job);
        std::lock_guard lock(mutex_);
        if (!jobs_.empty() && jobs_.front() == job) {
            jobs_.pop_front();
            pending_.store(jobs_.size());
        }
    }
}

} // namespace platform
