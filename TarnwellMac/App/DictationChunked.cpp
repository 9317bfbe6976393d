// The dictation controller's chunked road: speech segments go to cloud transcription while the
// user still speaks; after the key is released only the tail is left to send.
#include "TarnwellMac/App/DictationManager.hpp"

#include "Platform/Foundation/Text.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "TarnwellMac/App/DictationRecordBuilder.hpp"

#include <sstream>

namespace tarnwell {

// Builds the pair that one chunked dictation needs: a segmenter that reports closed segments and
// an accumulator that transcribes them. The segmenter's callback holds both the manager and the
// accumulator weakly: the manager owns the segmenter, so a strong reference back would keep both
// alive for good. Binding the accumulator here also keeps a late segment from landing in the next
// dictation's accumulator.
void DictationManager::setUpChunkedCloud()
{
    auto accumulator = std::make_shared<ChunkAccumulator>(env_.cloud, env_.mainExecutor, env_.clock);
    const double stored = env_.defaults.doubleValue(vadSilenceThresholdKey);
    VADSegmenterConfig config;
    // A missing, zero or negative setting leaves the segmenter's own default threshold.
    if (stored > 0) {
        config.silenceThresholdRMS = static_cast<float>(stored);
    }
    log_.info("[Dictation/A+] setup: silenceThreshold=%{public}.*f", 4,
              static_cast<double>(config.silenceThresholdRMS));

    std::weak_ptr<DictationManager> weak = weak_from_this();
    std::weak_ptr<ChunkAccumulator> weakAccumulator = accumulator;
    auto segmenter = std::make_shared<VADSegmenter>(
        config, [weak, weakAccumulator](std::int64_t index, std::int64_t start, std::int64_t end) {
            // On the capture thread: only hop.
            if (auto self = weak.lock()) {
                self->env_.mainExecutor.post([weak, weakAccumulator, index, start, end] {
                    // Locked again because the manager may have gone between the post and this
                    // run.
                    if (auto owner = weak.lock()) {
                        owner->handOverSegment(weakAccumulator, index, start, end);
                    }
                });
            }
        });
    chunkAccumulator_ = std::move(accumulator);
    // Published last, once the accumulator its segments go to is in place.
    exchangeSegmenter(std::move(segmenter));
}

void DictationManager::clearChunkedCloud()
{
    chunkAccumulator_.reset();
    exchangeSegmenter(nullptr);
}

std::shared_ptr<VADSegmenter> DictationManager::currentSegmenter() const
{
    // Hands out a shared pointer copied under the lock, so the caller can go on using the
    // segmenter after another thread has exchanged it.
    const std::lock_guard lock(segmenterMutex_);
    return vadSegmenter_;
}

std::shared_ptr<VADSegmenter> DictationManager::exchangeSegmenter(std::shared_ptr<VADSegmenter> segmenter)
{
    const std::lock_guard lock(segmenterMutex_);
    // The previous segmenter goes back to the caller, so its last reference is not dropped while
    // the lock is held.
    return std::exchange(vadSegmenter_, std::move(segmenter));
}

void DictationManager::handOverSegment(std::weak_ptr<ChunkAccumulator> weakAccumulator, std::int64_t index,
                                       std::int64_t start, std::int64_t end)
{
    const auto accumulator = weakAccumulator.lock();
    if (!accumulator || !recorder_) {
        return;
    }
    std::vector<float> samples = recorder_->snapshotSamples(start, end);
    // The range excludes its end: 16000 to 48000 must give 32000 samples. A shorter snapshot would
    // lose speech unnoticed, so the whole chunked attempt is marked failed instead.
    if (static_cast<std::int64_t>(samples.size()) != end - start) {
        log_.notice("[Dictation/A+] segment %{public}ld snapshot drained (expected %{public}ld got %{public}ld) — "
                    "tripping fallback",
                    static_cast<long>(index), static_cast<long>(end - start), static_cast<long>(samples.size()));
        accumulator->markFailed();
        return;
    }
    accumulator->dispatchSegmentSTT(index, std::move(samples));
}

// Tries the chunked result first and keeps the other road open until it is certain. finishChunks
// only reads the inputs and the local pipeline keeps running, so defaultPath can take over both
// intact when no result comes back.
platform::Task<void> DictationManager::chunkedPath(ProcessingInputs inputs, Profile profile,
                                                   platform::TaskHandle<MacLocalPipelineResult> local)
{
    hudState = DictationHUDState::cloudProcessing();
    auto finishing = finishChunks(inputs);
    std::optional<MacCloudPipelineResult> cleaned = co_await std::move(finishing);
    // finishChunks also returns nothing when cancelled, so this check must come before the
    // fallback, or a cancelled dictation would start over on the default road.
    if (platform::isCancelled()) {
        co_return;
    }
    if (!cleaned) {
        auto fallback = defaultPath(std::move(inputs), std::move(profile), std::move(local));
        co_await std::move(fallback);
        co_return;
    }
    // Only now is the local result no longer needed.
    local.cancel();

    const std::size_t chunkCount = inputs.chunkAccumulator->closedChunks().size();
    TranscriptionRecord record = DictationRecordBuilder::chunkedRecord(cleaned->groqText, cleaned->normalized,
                                                                       inputs.audioDurationMs, env_.clock.wallNow());
    auto persist = persistRecordAndAudio(std::move(record), std::move(inputs.samples));
    // The stored record replaces the one passed in, and its id is used for the paste and the later
    // update. Listeners are told after this await, when the record can be found.
    record = co_await std::move(persist);
    postRecordsDidChange();
    postCloudDidAnswer();
    // The chunked road pastes the structured variant whatever the profile says.
    const std::string text = cleaned->formatted.value_or(cleaned->normalized);
    auto paste = pasteAndShow(text, record.id, false, "A+ " + std::to_string(chunkCount) + "c");
    if (co_await std::move(paste)) {
        log_.info("[Dictation/A+] chunked success: %{public}ld chunks, groqText %{public}ld chars",
                  static_cast<long>(chunkCount), static_cast<long>(platform::Text::graphemeCount(cleaned->groqText)));
    }
    std::weak_ptr<DictationManager> weak = weak_from_this();
    // Comes last because it moves the result away, while the log line above still reads it. Being
    // posted, the update runs after this step rather than delaying it.
    env_.mainExecutor.post([weak, result = std::move(*cleaned), id = record.id] {
        if (auto self = weak.lock()) {
            self->storeFormattedText(result, id);
        }
    });
}

// Sends the tail, waits for the transcripts, joins them and has the cloud clean the text. None
// means that no usable text came out, whether through failure, timeout, blank text or
// cancellation. The inputs must hold an accumulator; the segmenter may be absent.
platform::Task<std::optional<MacCloudPipelineResult>> DictationManager::finishChunks(const ProcessingInputs& inputs)
{
    ChunkAccumulator& accumulator = *inputs.chunkAccumulator;
    const auto sampleCount = static_cast<std::int64_t>(inputs.samples.size());
    if (inputs.vadSegmenter) {
        // Speech after the last closed segment is still unsent: with 160000 samples and a segment
        // start of 128000, the last 32000 go out under the next index, which sorts them behind the
        // others. Equal figures leave no tail.
        const std::int64_t tailStart = inputs.vadSegmenter->segmentStartSample();
        if (tailStart < sampleCount) {
            accumulator.dispatchSegmentSTT(
                inputs.vadSegmenter->nextSegmentIndex(),
                std::vector<float>(inputs.samples.begin() + tailStart, inputs.samples.end()));
        }
    } else if (sampleCount > 0) {
        // Without a segmenter nothing was sent during the recording, so it goes out whole as
        // segment 0.
        accumulator.dispatchSegmentSTT(0, inputs.samples);
    }
    auto wait = accumulator.waitForAll(chunkWaitSeconds);
    co_await std::move(wait);
    if (platform::isCancelled()) {
        co_return std::nullopt;
    }
    // One failed segment rejects them all, since the joined text would have a gap.
    if (accumulator.failed()) {
        log_.notice("[Dictation/A+] chunk STT failure — falling back to Layer 2");
        co_return std::nullopt;
    }

    std::ostringstream joined;
    const auto chunks = accumulator.closedChunks();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        joined << (i > 0 ? " " : "") << chunks[i].text;
    }
    std::string groqText = joined.str();
    // Trimmed before the test because the separators count as text: three empty transcripts join
    // to two spaces.
    if (platform::Text::trimmingWhitespaceAndNewlines(groqText).empty()) {
        log_.notice("[Dictation/A+] assembled groqText empty — falling back to Layer 2");
        co_return std::nullopt;
    }

    std::optional<NormalizationResult> cleaned;
    // An exception leaves `cleaned` empty and is then treated like a blank answer. This swallows a
    // cancellation too, hence the check that follows.
    try {
        auto cleanup = env_.cloud.normalize(groqText, inputs.audioDurationMs);
        cleaned = co_await std::move(cleanup);
    } catch (...) {
    }
    if (platform::isCancelled()) {
        co_return std::nullopt;
    }
    if (!cleaned || platform::Text::trimmingWhitespaceAndNewlines(cleaned->normalized).empty()) {
        log_.notice("[Dictation/A+] Gemini pass returned empty — falling back to Layer 2");
        co_return std::nullopt;
    }
    co_return MacCloudPipelineResult{std::move(groqText), std::move(cleaned->normalized),
                                     std::move(cleaned->formatted)};
}

} // namespace tarnwell
