/*
 * Moves buffers from `post` to a worker thread that calls the block. One mutex guards the queue,
 * the block and `delivering_`; the block itself runs unlocked, so `post` need not wait for it.
 */
#include "Platform/Audio/AudioTapQueue.hpp"

namespace platform {

AudioTapQueue::AudioTapQueue() : thread_([this](std::stop_token stop) { run(stop); }) {}

AudioTapQueue::~AudioTapQueue()
{
    // `thread_` is the last member, so it is destroyed, and joined, before the state the worker
    // uses.
    thread_.request_stop();
    changed_.notify_all();
}

void AudioTapQueue::post(std::shared_ptr<const AVAudioPCMBuffer> buffer)
{
    {
        const std::scoped_lock lock(mutex_);
        if (!block_) return;
        queue_.push_back(std::move(buffer));
    }
    // Worker and waiting `setBlock` or `clear` callers share this condition variable; waking just
    // one could pick the wrong one.
    changed_.notify_all();
}

void AudioTapQueue::setBlock(AudioInputEngine::TapBlock block)
{
    std::unique_lock lock(mutex_);
    queue_.clear();
    changed_.wait(lock, [this] { return !delivering_; });
    block_ = std::move(block);
}

void AudioTapQueue::clear()
{
    std::unique_lock lock(mutex_);
    queue_.clear();
    changed_.wait(lock, [this] { return !delivering_; });
}

void AudioTapQueue::run(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, stop, [this] { return !queue_.empty(); });
        // Stopping wins over buffers still queued.
        if (stop.stop_requested()) return;
        std::shared_ptr<const AVAudioPCMBuffer> buffer = std::move(queue_.front());
        queue_.pop_front();
        AudioInputEngine::TapBlock block = block_;
        // Set before unlocking, so a waiting `setBlock` or `clear` can't slip in between taking
        // the buffer and calling the block.
        delivering_ = true;
        lock.unlock();
        if (block) block(buffer);
        lock.lock();
        delivering_ = false;
        changed_.notify_all();
    }
}

} // namespace platform
