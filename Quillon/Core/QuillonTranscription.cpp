// The facade's transcription entry points, language detection and concurrent runs.
#include "Quillon/Core/Quillon.hpp"

#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "Quillon/Core/Audio/VADAudioChunker.hpp"
#include "Quillon/Core/Text/GreedyTokenSampler.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

#include <algorithm>

namespace quillon {
namespace {

// Consecutive runs of at most `size` positions; a size of 0 or less puts every position in one.
std::vector<std::pair<std::size_t, std::size_t>> batches(std::size_t count, int size)
{
    // Ten positions with size 4 give (0,4), (4,8) and (8,10); with size 0 they give (0,10). The
    // floor of 1 keeps the step above zero, and a count of 0 yields no ranges.
    const auto step = size > 0 ? static_cast<std::size_t>(size) : std::max<std::size_t>(count, 1);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t start = 0; start < count; start += step) {
        ranges.emplace_back(start, std::min(count, start + step));
    }
    return ranges;
}

} // namespace

// Takes one window of audio through the feature extractor and the encoder, then asks the decoder
// for the language. A stage that returns nothing ends the run with an error naming it.
Quillon::LanguageDetection Quillon::detectLangauge(std::span<const float> audioArray, std::stop_token stop)
{
    // Must run before the flag is read, because a load works out isModelMultilingual from the
    // decoder's logits size.
    loadModelsIfNeeded();
    const auto decoder = textDecoder();
    if (!decoder->isModelMultilingual) {
        throw WhisperError::decodingFailed("Language detection not supported for this model");
    }
    const auto tokenizer = this->tokenizer();
    if (!tokenizer) {
        throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    }
    DecodingOptions options;
    // The options are made here rather than passed in, so verbosity follows the logger: on at each
    // level except none.
    options.verbose = bracken::Logging::shared().logLevel() != bracken::Logging::LogLevel::none;

    // The prompt holds just the start-of-transcript token; in Whisper the language token is what
    // comes next, and that is the prediction wanted here.
    const auto inputs = decoder->prepareDecoderInputs({tokenizer->specialTokens().startOfTranscriptToken});
    // Detection uses a single window from position 0. Longer audio is cut, so speech after the
    // first window has no influence on the answer.
    const auto samples = audioProcessor()->padOrTrim(audioArray, 0, windowSamples());
    if (!samples) {
        throw WhisperError::transcriptionFailed("Audio samples are nil");
    }
    const auto features = featureExtractor()->logMelSpectrogram(samples, stop);
    if (!features) {
        throw WhisperError::transcriptionFailed("Mel output is nil");
    }
    const auto encoded = audioEncoder()->encodeFeatures(features, stop);
    if (!encoded) {
        throw WhisperError::transcriptionFailed("Encoder output is nil");
    }
    GreedyTokenSampler sampler(platform::Float16(0.0F), tokenizer->specialTokens().endToken, options);
    // Cancellation keeps its type so that callers can tell it from a failure; anything else
    // detectLanguage throws becomes decodingFailed. Errors of the earlier stages are raised
    // outside this block and stay as they are.
    try {
        const auto result = decoder->detectLanguage(encoded, *inputs, sampler, options, platform::Float16(0.0F), stop);
        return LanguageDetection{.language = result.language, .langProbs = result.languageProbs};
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        throw WhisperError::decodingFailed("Language detection failed");
    }
}

// The optional in the return type has no room for an error; call transcribeWithResults to learn
// why an array failed.
std::vector<std::optional<Quillon::Results>> Quillon::transcribe(const std::vector<std::vector<float>>& audioArrays,
                                                                 const std::optional<DecodingOptions>& decodeOptions,
                                                                 const TranscriptionCallback& callback,
                                                                 std::stop_token stop)
{
    return toOptionalArrays(transcribeWithResults(audioArrays, decodeOptions, callback, stop));
}

// Gives each array a copy of the same options. Without seek offsets, runOne passes discovered
// segments on unshifted.
std::vector<Quillon::ResultsOutcome> Quillon::transcribeWithResults(const std::vector<std::vector<float>>& audioArrays,
                                                                    const std::optional<DecodingOptions>& decodeOptions,
                                                                    const TranscriptionCallback& callback,
                                                                    std::stop_token stop)
{
    const std::vector<std::optional<DecodingOptions>> options(audioArrays.size(), decodeOptions);
    return transcribeWithOptions(audioArrays, options, std::nullopt, callback, stop);
}

// Runs the arrays in batches, one after another, and returns one outcome per array in input order.
// A failed run fills its own place and does not stop the others.
std::vector<Quillon::ResultsOutcome>
Quillon::transcribeWithOptions(const std::vector<std::vector<float>>& audioArrays,
                               const std::vector<std::optional<DecodingOptions>>& decodeOptionsArray,
                               const std::optional<std::vector<std::int64_t>>& seekOffsets,
                               const TranscriptionCallback& callback, std::stop_token stop)
{
    // A mismatch is returned, not thrown, and gives a single outcome however many arrays there
    // were, so callers cannot assume equal lengths in this case.
    if (decodeOptionsArray.size() != audioArrays.size()) {
        return {ResultsOutcome::failure(std::make_exception_ptr(
            WhisperError::transcriptionFailed("The number of audio arrays and decoding options must be balanced.")))};
    }
    if (seekOffsets && seekOffsets->size() != audioArrays.size()) {
        return {ResultsOutcome::failure(std::make_exception_ptr(WhisperError::transcriptionFailed(
            "The number of audio arrays and seek offset indexes must be balanced.")))};
    }
    // The largest worker count among the options sets the batch size for all: 2, none and 4 give
    // 4. If no options ask for a count, it stays 0 and batches() puts every array into one batch.
    int batchSize = 0;
    for (const auto& options : decodeOptionsArray) {
        batchSize = std::max(batchSize, options ? options->concurrentWorkerCount : 0);
    }

    std::vector<ResultsOutcome> outcomes;
    outcomes.reserve(audioArrays.size());
    for (const auto& [start, end] : batches(audioArrays.size(), batchSize)) {
        // Each run writes to a slot of its own and the vector is not resized meanwhile, so no lock
        // is needed. It is declared outside the pool's scope because the threads must end before
        // it goes.
        std::vector<std::optional<ResultsOutcome>> records(end - start);
        {
            // Every run of the batch on a thread of its own; leaving the scope waits for them all.
            platform::ThreadPool pool(end - start);
            for (auto position = start; position < end; ++position) {
                // The position is copied because the loop moves on before the job may start. The
                // rest is captured by reference and outlives the pool.
                pool.post([&, position] {
                    records[position - start] =
                        runOne(audioArrays[position], decodeOptionsArray[position], static_cast<std::int64_t>(position),
                               seekOffsets, callback, stop);
                });
            }
        }
        for (auto& record : records) {
            // The pool has finished and each run has stored its outcome, so the slot holds a
            // value. In a batch starting at 4, position 5 was written to slot 1, which keeps the
            // input order here.
            outcomes.push_back(std::move(*record));
        }
    }
    return outcomes;
}

// Wraps one transcription for a pool thread. The position does two jobs: it labels the progress
// reports and selects the array's seek offset.
Quillon::ResultsOutcome Quillon::runOne(const std::vector<float>& audioArray,
                                        const std::optional<DecodingOptions>& options, std::int64_t position,
                                        const std::optional<std::vector<std::int64_t>>& seekOffsets,
                                        const TranscriptionCallback& callback, std::stop_token stop)
{
    // Held by value: the decoder may report progress after the run has returned.
    const TranscriptionCallback progressWrapper = [callback, position](const TranscriptionProgress& progress) {
        // The wrapper itself is never empty, so later code cannot see that the caller gave no
        // callback; an empty optional is returned in its place.
        if (!callback) {
            return std::optional<bool>();
        }
        // The report is const, so the window id is set on a copy. It is the position in the whole
        // list, not in the batch, so reports from different batches do not share an id.
        auto copy = progress;
        copy.windowId = position;
        return callback(copy);
    };
    SegmentDiscoveryCallback segmentCallback = segmentDiscoveryCallback();
    if (seekOffsets) {
        const auto offset = (*seekOffsets)[static_cast<std::size_t>(position)];
        // Reads the object's callback again on each call, so one that is replaced or cleared
        // during the run takes effect. The lambda keeps this, so the object must outlive the run.
        segmentCallback = [this, offset](const std::vector<TranscriptionSegment>& segments) {
            const auto discovered = segmentDiscoveryCallback();
            if (!discovered) {
                return;
            }
            auto shifted = segments;
            for (auto& segment : shifted) {
                // Segments count from the start of their own chunk: a seek of 1600 in a chunk at
                // offset 480000 is reported as 481600. The shift is made on a copy, and the
                // results are corrected separately in transcribeChunked.
                segment.seek += offset;
            }
            discovered(shifted);
        };
    }
    // Whatever the transcription throws, cancellation included, is stored as the failure of this
    // array instead of leaving the pool thread.
    try {
        return ResultsOutcome::success(transcribe(audioArray, options, progressWrapper, segmentCallback, stop));
    } catch (...) {
        return ResultsOutcome::failure(std::current_exception());
    }
}

// Returns null when there are no results and ignores those after the first. The empty segment
// callback makes a direct run use the object's own.
std::shared_ptr<TranscriptionResult> Quillon::transcribeFirst(std::span<const float> audioArray,
                                                              const std::optional<DecodingOptions>& decodeOptions,
                                                              const TranscriptionCallback& callback,
                                                              std::stop_token stop)
{
    const auto results = transcribe(audioArray, decodeOptions, callback, {}, stop);
    return results.empty() ? nullptr : results.front();
}

Quillon::Results Quillon::transcribe(std::span<const float> audioArray,
                                     const std::optional<DecodingOptions>& decodeOptions,
                                     const TranscriptionCallback& callback,
                                     const SegmentDiscoveryCallback& segmentCallback, std::stop_token stop)
{
    // The audio must be longer than one window, so exactly one window is run directly. This also
    // ends the recursion: chunks come back here through runOne with the same strategy, and those
    // that fit in a window go to runTranscribeTask.
    const bool chunked = decodeOptions && decodeOptions->chunkingStrategy == ChunkingStrategy::vad &&
                         static_cast<std::int64_t>(audioArray.size()) > windowSamples();
    const auto results = chunked
                             ? transcribeChunked(audioArray, *decodeOptions, callback, stop)
                             : runTranscribeTask(audioArray, decodeOptions, callback,
                                                 segmentCallback ? segmentCallback : segmentDiscoveryCallback(), stop);
    if (decodeOptions && decodeOptions->verbose) {
        bracken::Logging::info("Total Transcription Results: " + std::to_string(results.size()));
        for (std::size_t i = 0; i < results.size(); ++i) {
            bracken::Logging::debug("[Result " + std::to_string(i) + "]");
            results[i]->logSegments();
        }
    }
    return results;
}

// Splits the audio, sends the chunks through transcribeWithOptions as separate arrays, and moves
// the results back to their places in the full audio.
Quillon::Results Quillon::transcribeChunked(std::span<const float> audioArray, const DecodingOptions& decodeOptions,
                                            const TranscriptionCallback& callback, std::stop_token stop)
{
    // Without a detector of its own the chunker uses the default EnergyVAD.
    const VADAudioChunker chunker(VADAudioChunker::defaultWindowPadding, voiceActivityDetector());
    const auto chunks = chunker.chunkAll(audioArray, windowSamples(), decodeOptions);
    bracken::Logging::debug("Found " + std::to_string(chunks.size()) + " VAD chunks");
    {
        // Other runs share progress_, so it is changed under the lock. The total is only ever
        // raised here: with 5 units already set, 3 chunks leave it at 5.
        const std::lock_guard lock(mutex_);
        progress_->setTotalUnitCount(
            std::max<std::int64_t>(progress_->totalUnitCount(), static_cast<std::int64_t>(chunks.size())));
    }

    auto chunkOptions = decodeOptions;
    // The clip times refer to the full audio, and chunkAll has already been given the original
    // options. Left in place, they would be applied again within each chunk.
    chunkOptions.clipTimestamps.clear();
    std::vector<std::vector<float>> arrays;
    std::vector<std::int64_t> offsets;
    // Both lists are filled in step, so the same index means the same chunk in each, and their
    // sizes satisfy the balance checks in transcribeWithOptions.
    for (const auto& chunk : chunks) {
        arrays.push_back(chunk.audioSamples);
        offsets.push_back(chunk.seekOffsetIndex);
    }
    const std::vector<std::optional<DecodingOptions>> options(chunks.size(), chunkOptions);
    const auto outcomes = transcribeWithOptions(arrays, options, offsets, callback, stop);
    // Outcomes arrive in the order of the chunks, so the two lists can be matched by index.
    return chunker.updateSeekOffsetsForResults(outcomes, chunks);
}

// Builds a new task for each run. The stages are shared by pointer, so concurrent tasks work with
// the same models, while the timings are passed as a copy.
std::unique_ptr<TranscribeTask> Quillon::setupTranscribeTask(
    TranscriptionTimings currentTimings, std::shared_ptr<Progress> progress,
    std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
    std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
    std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<const WhisperTokenizer> tokenizer)
{
    return std::make_unique<TranscribeTask>(currentTimings, std::move(progress), std::move(audioProcessor),
                                            std::move(audioEncoder), std::move(featureExtractor),
                                            std::move(segmentSeeker), std::move(textDecoder), std::move(tokenizer));
}

// The path both direct and chunked transcription end in: loads on demand, runs one task and
// returns its result as a list of one.
Quillon::Results Quillon::runTranscribeTask(std::span<const float> audioArray,
                                            const std::optional<DecodingOptions>& decodeOptions,
                                            const TranscriptionCallback& callback,
                                            const SegmentDiscoveryCallback& segmentCallback, std::stop_token stop)
{
    loadModelsIfNeeded();
    const auto tokenizer = this->tokenizer();
    if (!tokenizer) {
        throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    }
    // The load above takes no stop token, so a stop requested while it was running is noticed
    // here, before any work on the audio.
    if (stop.stop_requested()) {
        replaceProgress();
        throw platform::CancellationError();
    }

    auto child = std::make_shared<Progress>();
    std::shared_ptr<Progress> parent;
    {
        // Concurrent runs hang their children on the same parent. It is kept in a local variable
        // because another run may replace progress_ before this one ends.
        const std::lock_guard lock(mutex_);
        parent = progress_;
        // Each child takes one unit, so the parent needs at least one. After transcribeChunked has
        // set the total to 4, each of the four runs counts for a quarter.
        parent->setTotalUnitCount(std::max<std::int64_t>(parent->totalUnitCount(), 1));
        parent->addChild(child, 1);
    }

    const auto task = setupTranscribeTask(currentTimings(), child, audioProcessor(), audioEncoder(), featureExtractor(),
                                          segmentSeeker(), textDecoder(), tokenizer);
    // Has to be set before run(), or segments found during the run would not reach it.
    task->segmentDiscoveryCallback = segmentCallback;
    std::shared_ptr<TranscriptionResult> result;
    try {
        result = task->run(audioArray, decodeOptions, callback, stop);
    } catch (const platform::CancellationError&) {
        // Later runs then start from a new progress object instead of the cancelled one. Other
        // exceptions leave progress_ in place.
        replaceProgress();
        throw;
    }

    if (decodeOptions && decodeOptions->verbose) {
        result->logTimings();
    }
    {
        const std::lock_guard lock(mutex_);
        // Progress is renewed only once the whole parent is finished, so an early chunk does not
        // reset it for the rest. The comparison keeps this run from discarding a newer object that
        // another run has already put there.
        if (progress_ == parent && parent->isFinished()) {
            progress_ = std::make_shared<Progress>();
        }
    }
    return {result};
}

} // namespace quillon
