#pragma once

#include "Platform/Foundation/Logger.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskHandle.hpp"
#include "TarnwellMac/App/ChunkResult.hpp"
#include "TarnwellMac/App/DictationCloud.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnwell {

// Sends each speech segment of one chunked dictation to cloud transcription as soon as it closes,
// collects the transcripts in segment order and remembers whether anything went wrong. Safe from
// any thread; its lock is never held across a cloud call.
class ChunkAccumulator : public std::enable_shared_from_this<ChunkAccumulator> {
public:
    // `executor` runs the transcriptions (it must post, not run inline); `cloud` must outlive them.
    ChunkAccumulator(DictationCloud& cloud, platform::Executor& executor, platform::Clock& clock);

    // Starts the segment's transcription and returns at once. A later dispatch of the same index
    // replaces the earlier one's entry.
    void dispatchSegmentSTT(std::int64_t index, std::vector<float> samples);
    // Returns once every transcription pending now has ended, or after `timeoutSeconds`; marks the
    // dictation failed when the time ran out or a transcription failed. Never throws but for the
    // caller's own cancellation.
    platform::Task<void> waitForAll(double timeoutSeconds);
    // A segment could not be used (it was no longer in the recording).
    void markFailed();

    // The transcripts so far, by index.
    std::vector<ChunkResult> closedChunks() const;
    bool failed() const;

private:
    static platform::Task<void> transcribeSegment(std::weak_ptr<ChunkAccumulator> weak, std::int64_t index,
                                                  std::vector<float> samples);
    static platform::Task<void> awaitAll(std::vector<platform::TaskHandle<void>> handles);
    void recordResult(std::int64_t index, std::string text);

    DictationCloud& cloud_;
    platform::Executor& executor_;
    platform::Clock& clock_;
    platform::Logger log_{"com.tarnwell.core", "overlay"};
    mutable std::mutex mutex_;
    std::vector<ChunkResult> closedChunks_;
    // Transcriptions not yet successfully finished: a failed one stays.
    std::map<std::int64_t, platform::TaskHandle<void>> pendingTasks_;
    bool failed_ = false;
};

} // namespace tarnwell
