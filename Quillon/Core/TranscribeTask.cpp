/*
 * Drives a transcription from raw samples to a finished result: clips are cut into windows, and
 * each window is padded, turned into mel features, encoded, decoded at one or more temperatures
 * and split into segments. A RunState made by run() travels through these steps and holds the
 * decoder inputs, the prefilled cache length, the detected language, and the tokens and segments
 * gathered so far. The decoder inputs must be prepared before the first window, because later
 * windows and retries start from a reset to that prefilled length. Each window returns the seek at
 * which the next one begins. Timings live in a shared, locked object, which the progress wrapper
 * reads while decoding is under way.
 */
#include "Quillon/Core/TranscribeTask.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"
#include "Platform/Foundation/SignpostScope.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string_view>

#include "BrackenCore/Logging.hpp"
#include "Platform/Foundation/Dates.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Quillon/Core/Audio/AudioProcessor.hpp"
#include "Quillon/Core/Text/GreedyTokenSampler.hpp"
#include "Quillon/Utilities/Constants.hpp"
#include "Quillon/Utilities/Signposts.hpp"
#include "Quillon/Utilities/QuillonHelpers.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon {

namespace {

using bracken::Logging;
using platform::Float16;
using platform::MLMultiArray;

template <class... Values>
std::string format(const char* pattern, Values... values)
{
    // snprintf cuts the output at 127 characters, so callers pass only short numeric patterns and
    // append text of unknown length, such as segment or word text, outside this call.
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

// Seconds of a sample position, divided in single precision.
float secondsOf(std::int64_t samples)
{
    return static_cast<float>(samples) / static_cast<float>(platform::speechSampleRate);
}

// The whole samples of a finite, non-negative value, truncated; `fallback` otherwise.
std::int64_t truncatedSamples(float value, std::int64_t fallback)
{
    // The negated comparison also catches NaN, which fails every ordering test, and the upper
    // bound keeps the cast within the range of int64. So 2.9 gives 2, while -1, NaN and infinity
    // give the fallback.
    if (!(value >= 0) || value >= 0x1p62f) return fallback;
    return static_cast<std::int64_t>(value);
}

// The shortest decimal that reads back as the same half-precision value.
std::string describe(Float16 value)
{
    // Tries one to five significant digits and stops at the first text that rounds to the same
    // half. The half nearest 0.2 is 0.199951171875; one digit prints "0.2", which rounds back to
    // that half, so "0.2" is logged.
    for (int digits = 1; digits <= 5; ++digits) {
        const float candidate =
            std::strtof(format("%.*g", digits, static_cast<double>(value.toFloat())).c_str(), nullptr);
        if (identical(Float16(candidate), value)) return bracken::describe(candidate);
    }
    return bracken::describe(value.toFloat());
}

std::string describeList(const std::vector<Float16>& values)
{
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + describe(values[i]);
    return text + "]";
}

std::string describeTokenTexts(const WhisperTokenizer& tokenizer, const std::vector<std::int64_t>& tokens)
{
    std::string text = "[";
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // An id without a token text appears as an empty pair of quotes, so the list keeps one
        // entry per token.
        text += (i ? ", \"" : "\"") + tokenizer.convertIdToToken(tokens[i]).value_or("") + "\"";
    }
    return text + "]";
}

// "2025-01-06 09:30:00 +0000".
std::string describeDate(platform::Clock::WallTimePoint time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    // The broken-down time is in UTC, which is what makes the literal +0000 in the pattern below
    // correct. The _r form fills the local struct instead of a buffer shared between threads.
    gmtime_r(&seconds, &parts);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return buffer;
}

} // namespace

TranscribeTask::TranscribeTask(TranscriptionTimings currentTimings, std::shared_ptr<Progress> progress,
                               std::shared_ptr<AudioProcessing> audioProcessor,
                               std::shared_ptr<AudioEncoding> audioEncoder,
                               std::shared_ptr<FeatureExtracting> featureExtractor,
                               std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
                               std::shared_ptr<const WhisperTokenizer> tokenizer, const platform::Clock& clock)
    : tokenizer(std::move(tokenizer)),
      timings_(std::make_shared<bracken::PropertyLock<TranscriptionTimings>>(currentTimings)),
      progress_(progress ? std::move(progress) : std::make_shared<Progress>()),
      audioProcessor_(audioProcessor ? std::move(audioProcessor) : std::make_shared<AudioProcessor>()),
      audioEncoder_(std::move(audioEncoder)),
      featureExtractor_(std::move(featureExtractor)),
      segmentSeeker_(std::move(segmentSeeker)),
      textDecoder_(std::move(textDecoder)),
      clock_(clock)
{
    // The members are tested, not the parameters, which were emptied by the moves above. The
    // tokenizer is not required here: it is a public member that may be set later, and
    // requireTokenizer() checks it when it is needed.
    if (!audioEncoder_ || !featureExtractor_ || !segmentSeeker_ || !textDecoder_) {
        throw std::invalid_argument("A transcribe task needs an encoder, a feature extractor, a seeker and a decoder");
    }
}

// The total of the progress is set before the first window, since windows report completed units
// against it. An exception from a stage skips the closing timings and the result, but what was
// added up to then can still be read through timings().
std::shared_ptr<TranscriptionResult> TranscribeTask::run(std::span<const float> audioArray,
                                                         const std::optional<DecodingOptions>& decodeOptions,
                                                         const TranscriptionCallback& callback, std::stop_token stop)
{
    const platform::SignpostScope signpost(Signposts::transcribeTask(), "TranscribeAudio");
    const double pipelineStart = absoluteNow();
    // Keeps the earlier of the two starts, so a start set beforehand with setTimings() also counts
    // towards the full pipeline time. With a start of 100 already set, a run from 105 to 112
    // yields 12 seconds, not 7.
    updateTimings([&](TranscriptionTimings& t) { t.pipelineStart = std::min(t.pipelineStart, pipelineStart); });
    Logging::debug("Starting pipeline at: " + describeDate(clock_.wallNow()));

    RunState state{.options = decodeOptions.value_or(DecodingOptions{}), .callback = callback, .stop = stop};
    // The logger's level decides how much a run logs, whatever the caller asked for.
    state.options.verbose = Logging::shared().logLevel() != Logging::LogLevel::none;
    const auto sampleCount = static_cast<std::int64_t>(audioArray.size());
    const double clipStart = state.options.clipTimestamps.empty() ? 0.0 : state.options.clipTimestamps.front();
    // Only the first clip timestamp is subtracted; clip ends and later clips do not change this
    // figure. For 480000 samples at 16 kHz and a first timestamp of 10, it is 30 - 10 = 20
    // seconds.
    updateTimings([&](TranscriptionTimings& t) {
        t.inputAudioSeconds = static_cast<double>(sampleCount) / platform::speechSampleRate - clipStart;
    });

    prepareDecoderInputs(state);

    const auto clips = seekClips(state, sampleCount);
    std::int64_t totalUnits = 0;
    // Gaps between clips count no work: clips of 0 to 16000 and 32000 to 48000 give a total of
    // 32000 units.
    for (const auto& clip : clips) totalUnits += clip.end - clip.start;
    progress_->setTotalUnitCount(totalUnits);
    const auto loopStart = clock_.now();
    for (const auto& clip : clips) transcribeClip(audioArray, clip, state);

    // Windows can leave the count short, because a clip's tail may be skipped and a window without
    // segments reports no progress. This brings it to the total once all clips are done.
    progress_->setCompletedUnitCount(progress_->totalUnitCount());
    const double pipelineEnd = absoluteNow();
    // These two values are assigned, while the per-window times are added up. The update has to
    // come before the timings() call below, which copies the values into the result.
    updateTimings([&](TranscriptionTimings& t) {
        t.decodingLoop = secondsSince(loopStart);
        t.fullPipeline = pipelineEnd - t.pipelineStart;
    });
    return finalizeTranscriptionResult(state.allTokens, std::move(state.allSegments), state.detectedLanguage,
                                       timings());
}

void TranscribeTask::windowPreprocess(const std::shared_ptr<MLMultiArray>&, std::int64_t, std::int64_t, std::stop_token)
{
}

std::vector<TranscriptionSegment> TranscribeTask::windowPostProcess(std::int64_t, std::int64_t,
                                                                    std::vector<TranscriptionSegment> originalSegments,
                                                                    std::stop_token)
{
    return originalSegments;
}

std::shared_ptr<TranscriptionResult> TranscribeTask::finalizeTranscriptionResult(
    const std::vector<std::int64_t>& tokens, std::vector<TranscriptionSegment> segments,
    const std::optional<std::string>& language, const TranscriptionTimings& timings) const
{
    // Fetched first so that a missing tokenizer throws before any decoding of tokens. The local
    // reference hides the member of the same name for the rest of the method.
    const auto& tokenizer = requireTokenizer();
    return std::make_shared<TranscriptionResult>(
        trimmingSpacesAndTabs(tokenizer.decode(tokenizer.specialTokens().textTokens(tokens))), std::move(segments),
        language.value_or("en"), timings, std::nullopt);
}

std::vector<Float16> TranscribeTask::fallbackTemperatures(const DecodingOptions& options)
{
    // Products and sums of two halves are exact in double precision, so rounding the double
    // once gives the half-precision result.
    const auto half = [](double value) { return Float16(value); };
    const Float16 start = half(options.temperature);
    const Float16 increment = half(options.temperatureIncrementOnFallback);
    std::vector<Float16> temperatures;
    // The bound is inclusive, so a count of 5 gives six temperatures, the first being the plain
    // starting temperature. A negative count gives an empty list, which makes decodeWithFallback()
    // throw.
    for (int i = 0; i <= options.temperatureFallbackCount; ++i) {
        // Each step is computed from i rather than added to the previous temperature, so rounding
        // errors do not build up from one entry to the next. The index, the product and the sum
        // are each rounded to half precision.
        const Float16 step = half(static_cast<double>(half(static_cast<double>(i)).toFloat()) * increment.toFloat());
        temperatures.push_back(half(static_cast<double>(start.toFloat()) + step.toFloat()));
    }
    return temperatures;
}

void TranscribeTask::prepareDecoderInputs(RunState& state)
{
    // Asking for the tokenizer here makes a run without one fail before any audio is processed.
    const auto& tokenizer = requireTokenizer();
    auto start = clock_.now();
    state.inputs = textDecoder_->prepareDecoderInputs({tokenizer.specialTokens().startOfTranscriptToken});
    const double initTime = secondsSince(start);
    updateTimings([&](TranscriptionTimings& t) { t.decodingInit = initTime; });
    Logging::debug("Decoder init time: " + bracken::describe(initTime));

    start = clock_.now();
    if (state.options.usePrefillPrompt) {
        state.inputs = textDecoder_->prefillDecoderInputs(state.inputs, state.options, state.stop);
    }
    // Read after the optional prefill, so that it covers the prompt already in the cache.
    // resetInputs() goes back to this position; a value taken before the prefill would discard the
    // prompt along with the decoded tokens.
    state.prefilledCacheSize = static_cast<std::int64_t>(state.inputs->cacheLength()->value(0));
    const double prefillTime = secondsSince(start);
    updateTimings([&](TranscriptionTimings& t) { t.prefill = prefillTime; });
    Logging::debug("Prefill time: " + bracken::describe(prefillTime));
    Logging::debug("Prefill prompt: " + describeTokenTexts(tokenizer, state.inputs->initialPrompt()));
}

std::vector<TranscribeTask::Clip> TranscribeTask::seekClips(const RunState& state, std::int64_t sampleCount) const
{
    std::vector<Clip> clips;
    std::string description = "[";
    for (const auto& [start, end] : state.options.prepareSeekClips(sampleCount)) {
        // The log shows the bounds as requested, before they are clamped. The separator depends on
        // clips still being empty for the first entry, so this line has to precede the push_back.
        description += (clips.empty() ? "(" : ", (") + std::to_string(start) + ", " + std::to_string(end) + ")";
        // Clips are kept inside the audio, so that every window has samples and a reversed
        // clip counts no work.
        const std::int64_t clipStart = std::clamp<std::int64_t>(start, 0, sampleCount);
        // The end is clamped against the already clamped start. With 100 samples, a request of
        // (-5, 40) becomes 0 to 40, and (80, 50) becomes 80 to 80, an empty clip that the window
        // loop passes over.
        clips.push_back({clipStart, std::clamp<std::int64_t>(end, clipStart, sampleCount)});
    }
    Logging::debug("Decoding seek clips: " + description + "]");
    return clips;
}

void TranscribeTask::transcribeClip(std::span<const float> audio, const Clip& clip, RunState& state)
{
    // Windows compute their progress from this base plus their offset in the clip, rather than
    // adding to the running count. A tail skipped by an earlier clip is therefore not included
    // until run() sets the count to the total.
    const std::int64_t clipBase = progress_->completedUnitCount();
    // A window starts only while more than this many samples remain in the clip. With 1 second at
    // 16 kHz, a clip of 0 to 480000 starts no window at or after 464000, and a clip of one second
    // or less gets none. A negative or NaN time counts as 0.
    const std::int64_t clipSamples =
        truncatedSamples(state.options.windowClipTime * static_cast<float>(platform::speechSampleRate), 0);
    const auto extractorWindow = featureExtractor_->windowSamples();
    // A missing or non-positive window length is replaced by the default, since a length of zero
    // would give empty windows and a seek that never moves.
    const std::int64_t windowSamples =
        extractorWindow && *extractorWindow > 0 ? *extractorWindow : Constants::defaultWindowSamples;
    // The loop has no step of its own and relies on transcribeWindow() returning a seek greater
    // than the one it was given.
    for (std::int64_t seek = clip.start; seek < clip.end - clipSamples;) {
        seek = transcribeWindow(audio, clip, clipBase, seek, windowSamples, state);
    }
}

std::int64_t TranscribeTask::transcribeWindow(std::span<const float> audio, const Clip& clip, std::int64_t clipBase,
                                              std::int64_t seek, std::int64_t windowSamples, RunState& state)
{
    // The last window of a clip may be shorter than the model's window: with a clip end of 500000,
    // a seek of 480000 and a window of 480000, it holds 20000 samples. The loop condition ensures
    // that at least one sample is left.
    const std::int64_t segmentSize = std::min(clip.end - seek, windowSamples);
    Logging::debug("Decoding Seek: " + std::to_string(seek) + format(" (%.2fs)", secondsOf(seek)));
    Logging::debug("Decoding Window Size: " + std::to_string(segmentSize) +
                   format(" (%.2fs)", secondsOf(seek + segmentSize) - secondsOf(seek)));

    // A view into the caller's array, not a copy. It stays in bounds because seekClips() has
    // clamped the clip to the audio.
    const auto window = audio.subspan(static_cast<std::size_t>(seek), static_cast<std::size_t>(segmentSize));
    const auto encoded = encodeWindow(window, seek, windowSamples, state);
    Logging::info(format("Decoding %.2fs - %.2fs", secondsOf(seek), secondsOf(seek + segmentSize)));

    const auto wrapper = progressWrapper(state.callback);
    // encodeWindow() does not check for a stop after its last stage, so one requested during
    // encoding is caught here, before decoding starts.
    platform::throwIfStopRequested(state.stop);
    const DecodingResult result = decodeWithFallback(encoded, wrapper, state);

    const auto windowingStart = clock_.now();
    const auto& special = requireTokenizer().specialTokens();
    auto [newSeek, segments] = segmentSeeker_->findSeekPointAndSegments(
        result, state.options, static_cast<std::int64_t>(state.allSegments.size()), seek, segmentSize,
        platform::speechSampleRate, special.timeTokenBegin, special.specialTokenBegin, requireTokenizer());
    // The seeker may advance the position but not move it back before the current window.
    std::int64_t nextSeek = std::max(seek, newSeek);
    // Word timing needs the decoder's alignment weights; without them the seeker's segments are
    // kept as they are. The call can raise nextSeek, so it has to come before the limit below.
    if (state.options.wordTimestamps && result.cache && result.cache->alignmentWeights) {
        segments = addWordTimestamps(std::move(segments), result, seek, segmentSize, nextSeek, state);
    }
    // Caps the advance: from a seek of 1000 with a limit of 500, a proposed 3000 becomes 1500. A
    // limit of zero or less leaves no advance, and the next step then moves by the whole segment.
    if (state.options.maxWindowSeek) nextSeek = std::min(nextSeek, seek + *state.options.maxWindowSeek);
    // A seeker (or a window limit) that does not move on would decode this window forever.
    if (nextSeek <= seek) nextSeek = seek + segmentSize;

    // An absent list differs from an empty one: an empty list is still reported and counted as a
    // decoded window, while an absent one adds neither windowing time nor a window.
    if (segments) {
        reportSegments(std::move(*segments), seek, segmentSize, state);
        const double windowing = secondsSince(windowingStart);
        updateTimings([&](TranscriptionTimings& t) {
            t.decodingWindowing += windowing;
            t.totalDecodingWindows += 1;
        });
    }
    // Runs whether or not segments were found, because the next window decodes from the same
    // inputs object.
    resetInputs(state);
    // Moving the vector out above leaves the optional engaged, so this test still tells whether
    // the window had segments. The clip end caps the count: with a base of 16000, a clip of 32000
    // to 48000 and a next seek of 50000, it becomes 32000.
    if (segments) progress_->setCompletedUnitCount(clipBase + (std::min(clip.end, nextSeek) - clip.start));
    return nextSeek;
}

std::shared_ptr<MLMultiArray> TranscribeTask::encodeWindow(std::span<const float> window, std::int64_t seek,
                                                           std::int64_t windowSamples, const RunState& state)
{
    auto start = clock_.now();
    const auto samples = audioProcessor_->padOrTrim(window, 0, windowSamples);
    if (!samples) throw WhisperError::transcriptionFailed("Audio samples are nil");
    // The hook receives the same array that the feature extractor reads next, so changes made in
    // place affect the transcription. The size passed is the length before padding, and the hook's
    // time counts as audio processing.
    windowPreprocess(samples, seek, static_cast<std::int64_t>(window.size()), state.stop);
    const double audioTime = secondsSince(start);
    updateTimings([&](TranscriptionTimings& t) {
        t.audioProcessing += audioTime;
        t.totalAudioProcessingRuns += 1;
    });
    // A stop requested during padding or the hook takes effect here, before the feature extractor
    // is started.
    platform::throwIfStopRequested(state.stop);

    start = clock_.now();
    const auto mel = featureExtractor_->logMelSpectrogram(samples, state.stop);
    if (!mel) throw WhisperError::transcriptionFailed("Mel output is nil");
    const double melTime = secondsSince(start);
    updateTimings([&](TranscriptionTimings& t) {
        t.logmels += melTime;
        t.totalLogmelRuns += 1;
    });
    platform::throwIfStopRequested(state.stop);

    start = clock_.now();
    auto encoded = audioEncoder_->encodeFeatures(mel, state.stop);
    if (!encoded) throw WhisperError::transcriptionFailed("Encoder output is nil");
    const double encodingTime = secondsSince(start);
    updateTimings([&](TranscriptionTimings& t) {
        t.encoding += encodingTime;
        t.totalEncodingRuns += 1;
    });
    return encoded;
}

// Replaces the window's segments with ones that carry word timings and may push nextSeek forward
// through the reference. An absent input is handed to the seeker as an empty list; if the seeker
// returns nothing, the window is treated as having no segments.
std::optional<std::vector<TranscriptionSegment>>
TranscribeTask::addWordTimestamps(std::optional<std::vector<TranscriptionSegment>> segments,
                                  const DecodingResult& result, std::int64_t seek, std::int64_t segmentSize,
                                  std::int64_t& nextSeek, const RunState& state)
{
    const auto start = clock_.now();
    // The seeker may write into the timings it is given; those changes are not kept.
    auto scratchTimings = timings();
    const float lastSpeechTimestamp = static_cast<float>(static_cast<double>(seek) / platform::speechSampleRate);
    auto timed = segmentSeeker_->addWordTimestamps(
        segments.value_or(std::vector<TranscriptionSegment>{}), result.cache->alignmentWeights, requireTokenizer(),
        seek, segmentSize, std::string(Constants::defaultPrependPunctuations),
        std::string(Constants::defaultAppendPunctuations), lastSpeechTimestamp, state.options, scratchTimings);
    const double alignmentTime = secondsSince(start);
    updateTimings([&](TranscriptionTimings& t) {
        t.decodingWordTimestamps += alignmentTime;
        t.totalTimestampAlignmentRuns += 1;
    });
    if (!timed) return std::nullopt;

    // Removes segments without a positive length; the negated comparison also removes those with a
    // NaN bound. This must precede the use of back() below, so that the seek follows a segment
    // that is kept.
    std::erase_if(*timed, [](const TranscriptionSegment& segment) { return !(segment.start < segment.end); });
    if (!timed->empty()) {
        // Moves the seek to the end of the last segment, but only forward. An end of 12.5 seconds
        // at 16 kHz is sample 200000, so a seek of 190000 is raised to it and one of 210000 stays.
        // An end that cannot be converted leaves the seek unchanged.
        nextSeek = std::max(
            nextSeek, truncatedSamples(timed->back().end * static_cast<float>(platform::speechSampleRate), nextSeek));
    }
    if (state.options.verbose) {
        Logging::debug("Word timestamps:");
        for (const auto& segment : *timed) {
            for (const auto& word : segment.words.value_or(std::vector<WordTiming>{})) {
                Logging::debug(format("[%.3g -> %.3g] prob: ", word.start, word.end) +
                               bracken::describe(word.probability) + ", word: " + word.word);
            }
        }
    }
    return timed;
}

void TranscribeTask::reportSegments(std::vector<TranscriptionSegment> segments, std::int64_t seek,
                                    std::int64_t segmentSize, RunState& state)
{
    // The subclass hook runs first, so the log, the discovery callback and the final result all
    // see its output rather than the seeker's.
    auto processed = windowPostProcess(seek, segmentSize, std::move(segments), state.stop);
    if (state.options.verbose) {
        Logging::debug("Segments for window:");
        for (const auto& segment : processed) {
            Logging::debug(format("[%.2f --> %.2f] ", segment.start, segment.end) + segment.text);
        }
    }
    if (segmentDiscoveryCallback) segmentDiscoveryCallback(processed);
    // The tokens are copied before the segments are moved below, since a moved-from segment can no
    // longer be relied on to hold them.
    for (const auto& segment : processed) {
        state.allTokens.insert(state.allTokens.end(), segment.tokens.begin(), segment.tokens.end());
    }
    state.allSegments.insert(state.allSegments.end(), std::make_move_iterator(processed.begin()),
                             std::make_move_iterator(processed.end()));
}

// Tries the temperatures in order and stops at the first result that asks for no fallback. If
// every attempt asks for one, the result of the last temperature is returned rather than an error.
DecodingResult TranscribeTask::decodeWithFallback(const std::shared_ptr<MLMultiArray>& encoderSegment,
                                                  const TranscriptionCallback& callback, RunState& state)
{
    const platform::SignpostScope signpost(Signposts::transcribeTask(), "Decode");
    const auto& options = state.options;
    const auto temperatures = fallbackTemperatures(options);
    Logging::debug("Decoding with temperatures " + describeList(temperatures));

    std::optional<DecodingResult> result;
    for (std::size_t i = 0; i < temperatures.size(); ++i) {
        const Float16 temperature = temperatures[i];
        Logging::info("Decoding Temperature: " + describe(temperature));
        const auto attemptStart = clock_.now();
        GreedyTokenSampler sampler(temperature, requireTokenizer().specialTokens().endToken, options);
        // A fresh copy for each attempt keeps a detected language out of the run's options. As
        // those stay without a language, detection is repeated for each temperature and each
        // window when it is enabled.
        DecodingOptions attemptOptions = options;
        if (textDecoder_->isModelMultilingual && !options.language && options.detectLanguage) {
            detectLanguage(encoderSegment, sampler, temperature, attemptOptions, state);
        }

        result = textDecoder_->decodeText(encoderSegment, *state.inputs, sampler, attemptOptions, callback, state.stop);
        // Fills in a language only when none is known yet, so a language from detection or an
        // earlier window is not replaced by the decoder's.
        if (!state.detectedLanguage) state.detectedLanguage = result->language;
        // Added before the fallback test, so the work of rejected attempts is included in the
        // totals.
        addDecoderTimings(*result);

        if (!result->fallback || !result->fallback->needsFallback) break;
        // Measured from before language detection, so a rejected attempt's detection is part of
        // its fallback time.
        const double attemptTime = secondsSince(attemptStart);
        updateTimings([&](TranscriptionTimings& t) {
            t.decodingFallback += attemptTime;
            t.totalDecodingFallbacks += 1;
        });
        // Without this reset, the next temperature would start with the positions filled by the
        // rejected attempt. After an accepted result the loop has already ended, and
        // transcribeWindow() does the reset.
        resetInputs(state);
        Logging::info("Fallback #" + std::to_string(i + 1) + " (" + result->fallback->fallbackReason + ")");
    }
    // Reached only when the list of temperatures is empty, as with a negative fallback count.
    if (!result) throw WhisperError::decodingFailed("Decoding failed");
    return std::move(*result);
}

void TranscribeTask::detectLanguage(const std::shared_ptr<MLMultiArray>& encoderSegment, TokenSampling& sampler,
                                    Float16 temperature, DecodingOptions& attemptOptions, RunState& state)
{
    std::optional<DecodingResult> detection;
    // Failures here are tolerated, with one exception: cancellation is caught first and rethrown,
    // so that the general handler cannot turn a stop into a window decoded without a language.
    try {
        detection = textDecoder_->detectLanguage(encoderSegment, *state.inputs, sampler, state.options, temperature,
                                                 state.stop);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // Without a detected language the window is decoded with none.
    }
    // Overwrites the language of an earlier window as well. After a failed detection both values
    // are empty, and decodeWithFallback() then takes the language from the decoded result.
    attemptOptions.language = detection ? std::optional(detection->language) : std::nullopt;
    state.detectedLanguage = attemptOptions.language;
    // The prompt made at the start of the run was built from options without a language, so it is
    // prefilled again with the options of this attempt.
    if (state.options.usePrefillPrompt) {
        state.inputs = textDecoder_->prefillDecoderInputs(state.inputs, attemptOptions, state.stop);
    }
    Logging::debug("Prefill prompt updated to: " +
                   describeTokenTexts(requireTokenizer(), state.inputs->initialPrompt()));
    if (detection && detection->timings) {
        updateTimings([&](TranscriptionTimings& t) {
            t.decodingPredictions += detection->timings->decodingPredictions;
            t.decodingSampling += detection->timings->decodingSampling;
        });
    }
}

void TranscribeTask::resetInputs(RunState& state)
{
    // Over every position, not the sample length: a window may open the position after its last
    // step, and a sample length longer than the cache has no positions to reset.
    state.inputs->reset(state.prefilledCacheSize, state.inputs->positionCount());
}

void TranscribeTask::addDecoderTimings(const DecodingResult& result)
{
    if (!result.timings) return;
    const auto& decoder = *result.timings;
    updateTimings([&](TranscriptionTimings& t) {
        // The first token time keeps the earliest value seen, while the other fields are sums over
        // all attempts and windows.
        t.firstTokenTime = std::min(t.firstTokenTime, decoder.firstTokenTime);
        t.decodingPredictions += decoder.decodingPredictions;
        t.totalDecodingLoops += decoder.totalDecodingLoops;
        t.decodingNonPrediction += decoder.decodingNonPrediction;
        t.decodingFiltering += decoder.decodingFiltering;
        t.decodingSampling += decoder.decodingSampling;
        t.decodingKvCaching += decoder.decodingKvCaching;
        t.totalKVUpdateRuns += decoder.totalKVUpdateRuns;
    });
}

TranscriptionCallback TranscribeTask::progressWrapper(const TranscriptionCallback& callback) const
{
    // The lambda captures the timings weakly and the callback by copy, but not the task itself, so
    // it may still be called after the task is gone. It then returns no decision, as it does when
    // the caller gave no callback.
    return [timings = std::weak_ptr(timings_), callback](const TranscriptionProgress& progress) -> std::optional<bool> {
        const auto current = timings.lock();
        if (!current || !callback) return std::nullopt;
        const auto counts = current->wrappedValue();
        auto windowProgress = progress;
        windowProgress.windowId =
            static_cast<std::int64_t>(counts.totalDecodingWindows - counts.totalDecodingFallbacks);
        return callback(windowProgress);
    };
}

const WhisperTokenizer& TranscribeTask::requireTokenizer() const
{
    // The returned reference is valid only while the member keeps this tokenizer alive. Callers
    // hold it, or its special tokens, across several steps, so the member must not be replaced
    // during a run.
    if (!tokenizer) throw WhisperError::tokenizerUnavailable();
    return *tokenizer;
}

double TranscribeTask::secondsSince(platform::Clock::TimePoint start) const
{
    // Durations come from the clock's now() and absolute times from wallNow(). The two kinds of
    // time point are kept apart: decodingLoop uses the first, pipelineStart and fullPipeline the
    // second.
    return std::chrono::duration<double>(clock_.now() - start).count();
}

double TranscribeTask::absoluteNow() const
{
    return platform::Dates::secondsSinceReferenceDate(clock_.wallNow());
}

} // namespace quillon
