/*
 * Runs one cloud transcription per speech segment and gathers the texts by index. A dispatch
 * spawns a task and files its handle under the index; success moves the segment from the pending
 * map to the closed list, while failure sets a flag that nothing here clears. Waiting races the
 * pending handles against a timeout and turns leftovers into that same flag. One mutex guards the
 * list, the map and the flag.
 */
#include "TarnwellMac/App/ChunkAccumulator.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"
#include "Platform/Foundation/Text.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"
#include "TarnwellMac/App/DictationErrors.hpp"
#include "TarnwellMac/App/DictationTiming.hpp"

#include <algorithm>

namespace tarnwell {

ChunkAccumulator::ChunkAccumulator(DictationCloud& cloud, platform::Executor& executor, platform::Clock& clock)
    : cloud_(cloud), executor_(executor), clock_(clock)
{
}

void ChunkAccumulator::dispatchSegmentSTT(std::int64_t index, std::vector<float> samples)
{
    // Taken before the move below, which leaves the vector without its samples.
    const auto count = static_cast<long>(samples.size());
    auto handle = platform::spawn(executor_, transcribeSegment(weak_from_this(), index, std::move(samples)), clock_);
    {
        const std::lock_guard lock(mutex_);
        pendingTasks_.insert_or_assign(index, std::move(handle));
    }
    log_.info("[Dictation/A+] segment %{public}ld dispatched (%{public}ld samples)", static_cast<long>(index), count);
}

platform::Task<void> ChunkAccumulator::transcribeSegment(std::weak_ptr<ChunkAccumulator> weak, std::int64_t index,
                                                         std::vector<float> samples)
{
    // Held from here on, so the result always has somewhere to go.
    const auto self = weak.lock();
    // Until it runs, the task holds only a weak reference, so a queued segment whose accumulator
    // is gone ends here without a cloud call.
    if (!self) {
        co_return;
    }
    std::vector<std::uint8_t> wav =
        AudioStorage::samplesToWAV(samples, static_cast<std::uint32_t>(platform::speechSampleRate));
    std::string text;
    std::exception_ptr error;
    try {
        auto transcription = self->cloud_.transcribeAudio(std::move(wav));
        text = co_await std::move(transcription);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        self->log_.error("[Dictation/A+] chunk %{public}ld STT failed: %{public}s", static_cast<long>(index),
                         platform::describe(error));
        // The entry stays in pendingTasks_, so waitForAll finds the failure there too.
        self->markFailed();
        co_return;
    }
    self->log_.info("[Dictation/A+] chunk %{public}ld complete: %{public}ld chars", static_cast<long>(index),
                    static_cast<long>(platform::Text::graphemeCount(text)));
    self->recordResult(index, std::move(text));
}

void ChunkAccumulator::recordResult(std::int64_t index, std::string text)
{
    const std::lock_guard lock(mutex_);
    closedChunks_.push_back({index, std::move(text)});
    // Transcriptions may end in any order: results for 2, 0, 1 are kept as 0, 1, 2. Results with
    // the same index stay in order of arrival.
    std::stable_sort(closedChunks_.begin(), closedChunks_.end(),
                     [](const ChunkResult& a, const ChunkResult& b) { return a.index < b.index; });
    // Done under the same lock as the push, so a reader never finds the segment in neither place.
    pendingTasks_.erase(index);
}

// Awaiting the handles one by one adds no delay, since the tasks already run on their own.
platform::Task<void> ChunkAccumulator::awaitAll(std::vector<platform::TaskHandle<void>> handles)
{
    for (const auto& handle : handles) {
        try {
            auto ended = handle.value();
            co_await std::move(ended);
        } catch (const platform::CancellationError&) {
            // Passed on, so that a cancelled wait stops instead of going through the remaining
            // handles.
            throw;
        } catch (...) {
            // A transcription ends by recording its result or its failure; nothing to add here.
        }
    }
}

platform::Task<void> ChunkAccumulator::waitForAll(double timeoutSeconds)
{
    std::vector<platform::TaskHandle<void>> handles;
    {
        // The handles are copied and the lock released before the await, because recordResult
        // needs the same lock to finish. Segments dispatched after this copy are not waited for.
        const std::lock_guard lock(mutex_);
        for (const auto& [index, handle] : pendingTasks_) {
            handles.push_back(handle);
        }
    }
    if (handles.empty()) {
        co_return;
    }
    const auto limit =
        std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(timeoutSeconds));
    auto contest = platform::race(awaitAll(std::move(handles)), platform::sleepFor(limit));
    const auto outcome = co_await std::move(contest);
    // The sleep is the second contestant, hence index 1.
    const bool timedOut = outcome.index() == 1;

    const std::lock_guard lock(mutex_);
    // A failed transcription ends in time but leaves its entry, so the map is checked as well as
    // the clock.
    if (timedOut || !pendingTasks_.empty()) {
        log_.notice("[Dictation/A+] waitForAll timeout — tripping fallback (timedOut=%{public}ld pending=%{public}ld)",
                    static_cast<long>(timedOut), static_cast<long>(pendingTasks_.size()));
        failed_ = true;
    }
}

void ChunkAccumulator::markFailed()
{
    const std::lock_guard lock(mutex_);
    failed_ = true;
}

std::vector<ChunkResult> ChunkAccumulator::closedChunks() const
{
    const std::lock_guard lock(mutex_);
    return closedChunks_;
}

bool ChunkAccumulator::failed() const
{
    const std::lock_guard lock(mutex_);
    return failed_;
}

} // namespace tarnwell
