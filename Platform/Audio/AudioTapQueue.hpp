#pragma once

#include "Platform/Audio/AudioInputEngine.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// The tap thread of an engine: buffers posted from the capture side are handed to the block
// one at a time, in order, on a thread of the queue's own, so a slow tap never holds up the
// sound server's callbacks. Nothing is dropped while a block is set.
class AudioTapQueue {
public:
    AudioTapQueue();
    ~AudioTapQueue();
    AudioTapQueue(const AudioTapQueue&) = delete;
    AudioTapQueue& operator=(const AudioTapQueue&) = delete;

    void post(std::shared_ptr<const AVAudioPCMBuffer> buffer);
    // Replaces the block (none: buffers are dropped). Drops what is queued and returns once the
    // previous block is not running; not to be called from a block.
    void setBlock(AudioInputEngine::TapBlock block);
    // Drops what is queued and returns once no block is running.
    void clear();

private:
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::shared_ptr<const AVAudioPCMBuffer>> queue_;
    AudioInputEngine::TapBlock block_;
    bool delivering_ = false;
    std::jthread thread_;
};

} // namespace platform
