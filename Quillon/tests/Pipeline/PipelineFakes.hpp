/*
 * Replaces the extractor, encoder, decoder and seeker with fakes that share one manual clock and
 * record what they are given. Audio goes through them in that order, but the arrays passed between
 * them are placeholders; the decoder's script decides the text, the language and the fallbacks,
 * and the seeker turns each result into segments. Calls, inputs and resets stay readable after the
 * run. Tests set the scripts and hooks before running a task, and the pipeline must outlive its
 * tasks because the fakes hold its clock by reference.
 */
#pragma once

// Stand-ins for the four model stages of a transcription, scripted per call, so that every
// branch of the window loop can be reached without a model. The clock advances only when a
// stage says so.

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Platform/Foundation/Float16.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Quillon/Core/AudioEncoding.hpp"
#include "Quillon/Core/FeatureExtracting.hpp"
#include "Quillon/Core/SegmentSeeking.hpp"
#include "Quillon/Core/Text/GreedyTokenSampler.hpp"
#include "Quillon/Core/Text/WhisperTokenizerWrapper.hpp"
#include "Quillon/Core/TextDecoding.hpp"
#include "Quillon/Core/TranscribeTask.hpp"
#include "TestSupport/FixtureTokenizer.hpp"

namespace quillon::testing {

using std::chrono::milliseconds;

// A placeholder for features and encoder output. The fakes check at most that an array is there
// and never read its values.
inline std::shared_ptr<platform::MLMultiArray> smallArray()
{
    return std::make_shared<platform::MLMultiArray>(std::vector<std::int64_t>{1, 4, 1, 2},
                                                    platform::MLMultiArrayDataType::float16);
}

// The multilingual Whisper tokenizer of the fixtures.
inline std::shared_ptr<const WhisperTokenizer> fixtureTokenizer()
{
    // Loaded on the first call and then shared, so the comparatively slow loading happens once per
    // process.
    static const std::shared_ptr<const WhisperTokenizer> tokenizer =
        std::make_shared<const WhisperTokenizerWrapper>(testsupport::loadFixtureTokenizer(), std::nullopt);
    return tokenizer;
}

// The text tokens of `text`, without the specials the tokenizer wraps it in.
inline std::vector<std::int64_t> textTokens(const std::string& text)
{
    std::vector<std::int64_t> tokens;
    for (const auto token : fixtureTokenizer()->encode(text)) {
        // Special tokens have ids from specialTokenBegin upwards, so everything below that is
        // text.
        if (token < fixtureTokenizer()->specialTokens().specialTokenBegin) tokens.push_back(token);
    }
    return tokens;
}

// Returns a small array for each window after 250 ms of clock time and keeps the audio it was
// given.
class FakeFeatureExtractor : public FeatureExtracting {
public:
    explicit FakeFeatureExtractor(platform::ManualClock& clock) : clock_(clock) {}

    // 480000 samples are 30 seconds at 16 kHz. A test can change the window or empty it to play a
    // model that reports none.
    std::optional<int> window = 480000;
    // Call numbers counted from zero; on these calls the extractor returns null in place of
    // features.
    std::set<std::size_t> nilAtCall;
    // Runs once the clock has moved and before the array is returned, so a test can step in while
    // the stage is still at work.
    std::function<void()> onCall;
    std::vector<std::shared_ptr<platform::MLMultiArray>> inputs;

    std::optional<int> melCount() const override { return 80; }
    std::optional<int> windowSamples() const override { return window; }
    std::shared_ptr<platform::MLMultiArray> logMelSpectrogram(const std::shared_ptr<platform::MLMultiArray>& audio,
                                                              std::stop_token) override
    {
        inputs.push_back(audio);
        clock_.advance(milliseconds(250));
        if (onCall) onCall();
        // The audio has already been appended, hence the minus one: the first call sees a size of
        // 1 and looks up 0.
        return nilAtCall.contains(inputs.size() - 1) ? nullptr : smallArray();
    }

private:
    platform::ManualClock& clock_;
};

// Works like the extractor's fake, but takes 500 ms and only counts its calls, since the features
// it receives are placeholders.
class FakeAudioEncoder : public AudioEncoding {
public:
    explicit FakeAudioEncoder(platform::ManualClock& clock) : clock_(clock) {}

    // Counted from zero as well, so {1} makes the second window's encoding return null.
    std::set<std::size_t> nilAtCall;
    std::function<void()> onCall;
    std::size_t calls = 0;

    std::optional<int> embedSize() const override { return 4; }
    std::shared_ptr<platform::MLMultiArray> encodeFeatures(const std::shared_ptr<platform::MLMultiArray>&,
                                                           std::stop_token) override
    {
        ++calls;
        clock_.advance(milliseconds(500));
        if (onCall) onCall();
        return nilAtCall.contains(calls - 1) ? nullptr : smallArray();
    }

private:
    platform::ManualClock& clock_;
};

// Decoder inputs that remember every reset.
class RecordingInputs : public DecodingInputs {
public:
    // The base decoder builds plain DecodingInputs, whose reset cannot be observed. Handing every
    // part on to a subclass makes it possible to override reset and otherwise behave the same.
    explicit RecordingInputs(DecodingInputs& inputs)
        : DecodingInputs(inputs.initialPrompt(), inputs.inputIds(), inputs.cacheLength(), inputs.keyCache(),
                         inputs.valueCache(), inputs.alignmentWeights(), inputs.kvCacheUpdateMask(),
                         inputs.decoderKeyPaddingMask(), inputs.prefillKeyCache(), inputs.prefillValueCache())
    {
    }

    // Each pair holds the prefilled cache size first and the maximum token context second.
    std::vector<std::pair<std::int64_t, std::int64_t>> resets;

    void reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext) override
    {
        resets.emplace_back(prefilledCacheSize, maxTokenContext);
        // The real reset still has to run, because it takes the cache length back to the prompt
        // before the next attempt.
        DecodingInputs::reset(prefilledCacheSize, maxTokenContext);
    }
};

// A decoder whose decodings and language detections follow a script, one entry per call; an
// empty script accepts the window with one word. Each decoding takes one second and reports
// one progress step.
class FakeTextDecoder : public TextDecoding {
public:
    using Outcome = std::variant<DecodingResult, std::exception_ptr>;

    // What an attempt looked like at its start, noted before the fake moves the cache length on.
    struct Decoding {
        std::uint16_t temperatureBits = 0;
        std::optional<std::string> language;
        std::int64_t cacheLengthAtStart = 0;
        // Counts the resets of the current inputs so far, so the second attempt in a window has
        // one more than the first.
        std::int64_t resetsBefore = 0;
    };

    explicit FakeTextDecoder(platform::ManualClock& clock) : clock_(clock)
    {
        tokenizer = fixtureTokenizer();
        isModelMultilingual = true;
    }

    // Used up from the front, one entry per call over all windows and attempts. Once the script is
    // empty, every further call gets the default outcome.
    std::deque<Outcome> decodings;
    std::deque<Outcome> detections;
    std::vector<Decoding> decoded;
    std::vector<std::optional<std::string>> prefillLanguages;
    std::size_t detectionCalls = 0;
    // Holds the answers of the direct call in decodeText only; those given to the callback threads
    // are dropped.
    std::vector<std::optional<bool>> callbackAnswers;
    std::function<void()> onDecode;
    // Kept after decodeText returns, so a test can report progress when the window is already
    // over.
    TranscriptionCallback lastCallback;
    // Null until prepareDecoderInputs has run, and replaced each time it runs, so the recorded
    // resets belong to the latest inputs.
    std::shared_ptr<RecordingInputs> inputs;
    // Like the real decoder, report progress from threads of its own that outlive the window.
    bool callbackFromThreads = false;
    // A std::jthread joins in its destructor, so these threads may outlast the window and the run
    // but not the decoder.
    std::vector<std::jthread> callbackThreads;

    // Carries no fallback record, so the first attempt that gets it ends the window's attempts.
    static Outcome accepted(const std::string& text = " Hello", const std::string& language = "en")
    {
        return DecodingResult{.language = language, .tokens = textTokens(text), .text = text};
    }
    // The marker goes into the result's temperature, where the seeker's fake records it, so a test
    // can tell which attempt's result was handed on.
    static Outcome needingFallback(const std::string& reason = "logProbThreshold", float marker = 0)
    {
        return DecodingResult{.tokens = textTokens(" Bad"),
                              .text = " Bad",
                              .temperature = marker,
                              .fallback = DecodingFallback{.needsFallback = true, .fallbackReason = reason}};
    }
    template <class Error>
    static Outcome failing(Error error)
    {
        // The exception is stored as the type Error, so the code under test can catch it by that
        // type once it is rethrown.
        return std::make_exception_ptr(std::move(error));
    }

    bool supportsWordTimestamps() const override { return true; }
    std::optional<int> logitsSize() const override { return 51865; }
    std::optional<int> kvCacheEmbedDim() const override { return 4; }
    std::optional<int> kvCacheMaxSequenceLength() const override { return 448; }
    std::optional<int> windowSize() const override { return 2; }
    std::optional<int> embedSize() const override { return 4; }

    TextDecoderMLMultiArrayOutputType predictLogits(const TextDecoderMLMultiArrayInputType&, std::stop_token) override
    {
        // The scripted decodings bypass single prediction steps, so a call that gets here has
        // taken a path the test did not plan.
        throw std::logic_error("not scripted");
    }

    std::shared_ptr<DecodingInputs> prepareDecoderInputs(const std::vector<std::int64_t>& prompt) override
    {
        inputs = std::make_shared<RecordingInputs>(*TextDecoding::prepareDecoderInputs(prompt));
        return inputs;
    }

    // The prompt fills the cache positions before the first decoded token.
    std::shared_ptr<DecodingInputs> prefillDecoderInputs(std::shared_ptr<DecodingInputsType> decoderInputs,
                                                         const std::optional<DecodingOptions>& options,
                                                         std::stop_token stop) override
    {
        // A missing set of options and options without a language are both recorded as an empty
        // language.
        prefillLanguages.push_back(options ? options->language : std::nullopt);
        auto prefilled = TextDecoding::prefillDecoderInputs(std::move(decoderInputs), options, stop);
        // With a prompt of four tokens decoding starts at cache length 4, the value the fallback
        // tests look for at each attempt.
        prefilled->cacheLength()->setValue(0, static_cast<double>(prefilled->initialPrompt().size()));
        return prefilled;
    }

    DecodingResult decodeText(const std::shared_ptr<platform::MLMultiArray>&, DecodingInputsType& decoderInputs,
                              TokenSampling& sampler, const DecodingOptions& options,
                              const TranscriptionCallback& callback, std::stop_token) override
    {
        const auto cacheLength = static_cast<std::int64_t>(decoderInputs.cacheLength()->value(0));
        // The cast expects a greedy sampler and throws std::bad_cast for any other, since the
        // temperature is read from the sampler and not from the options.
        decoded.push_back({.temperatureBits = dynamic_cast<GreedyTokenSampler&>(sampler).temperature.bits(),
                           .language = options.language,
                           .cacheLengthAtStart = cacheLength,
                           .resetsBefore = static_cast<std::int64_t>(inputs->resets.size())});
        // Makes a missing reset visible: from a prompt of 4 the length goes to 9, and the next
        // attempt would start there.
        decoderInputs.cacheLength()->setValue(0, static_cast<double>(cacheLength + 5));
        clock_.advance(std::chrono::seconds(1));
        // Called after the attempt has been recorded and its second has passed, so extra time
        // added by the hook counts towards this attempt.
        if (onDecode) onDecode();
        lastCallback = callback;
        if (callbackFromThreads) {
            // The callback is copied into the thread, which may still call it when decodeText has
            // returned and its reference is gone. The thread does not test it first, so a test
            // that turns this on has to pass a callback.
            callbackThreads.emplace_back([callback] {
                for (int i = 0; i < 100; ++i) callback(TranscriptionProgress{.text = " Hel"});
            });
        }
        if (callback) callbackAnswers.push_back(callback(TranscriptionProgress{.text = " Hel", .tokens = {1, 2}}));
        // Taken last, so an attempt scripted to fail is still recorded and still costs its second.
        return take(decodings, accepted());
    }

    // Detection leaves the clock alone, so it adds nothing to the measured times. With an empty
    // script it finds "de", which differs from the "en" of an accepted decoding and shows where a
    // language came from.
    DecodingResult detectLanguage(const std::shared_ptr<platform::MLMultiArray>&, DecodingInputsType&, TokenSampling&,
                                  const DecodingOptions&, platform::Float16, std::stop_token) override
    {
        ++detectionCalls;
        return take(detections, accepted("", "de"));
    }

private:
    // The script has priority over the default outcome. An entry is removed before its exception
    // is rethrown, so a failure is used up like a result and the next call moves on.
    static DecodingResult take(std::deque<Outcome>& script, Outcome fallback)
    {
        Outcome next = std::move(fallback);
        if (!script.empty()) {
            next = std::move(script.front());
            script.pop_front();
        }
        if (auto* error = std::get_if<std::exception_ptr>(&next)) std::rethrow_exception(*error);
        return std::get<DecodingResult>(std::move(next));
    }

    platform::ManualClock& clock_;
};

// A seeker that by default moves on by the whole window and makes one segment of the decoded
// tokens spanning it.
class FakeSegmentSeeker : public SegmentSeeking {
public:
    using Find = std::function<std::pair<std::int64_t, std::optional<std::vector<TranscriptionSegment>>>(
        const DecodingResult&, std::int64_t allSegmentsCount, std::int64_t seek, std::int64_t segmentSize)>;
    using AddWords = std::function<std::optional<std::vector<TranscriptionSegment>>(
        const std::vector<TranscriptionSegment>&, std::int64_t seek)>;

    // The arguments of one search as the window loop passed them; resultTemperature carries the
    // marker of the chosen attempt.
    struct Call {
        std::int64_t seek = 0;
        std::int64_t segmentSize = 0;
        std::int64_t allSegmentsCount = 0;
        float resultTemperature = 0;
        bool verbose = false;
    };
    struct WordCall {
        std::int64_t seek = 0;
        std::size_t segmentCount = 0;
        float lastSpeechTimestamp = 0;
        std::string prependPunctuations;
        std::string appendPunctuations;
    };

    // Times are seconds at 16 kHz: a seek of 480000 with a size of 16001 runs from 30 to just over
    // 31 seconds. The result's temperature is copied along, so the marker reaches the segment too.
    static TranscriptionSegment segment(const DecodingResult& result, std::int64_t id, std::int64_t seek,
                                        std::int64_t segmentSize)
    {
        return {.id = id,
                .seek = seek,
                .start = static_cast<float>(seek) / 16000,
                .end = static_cast<float>(seek + segmentSize) / 16000,
                .text = result.text,
                .tokens = result.tokens,
                .temperature = result.temperature};
    }

    // Moving on by the full size makes the number of windows depend only on the length of the
    // audio. Tests can replace the function to move less, or to return no segments.
    Find find = [](const DecodingResult& result, std::int64_t count, std::int64_t seek, std::int64_t size) {
        return std::pair{seek + size, std::optional(std::vector{segment(result, count, seek, size)})};
    };
    // While this is empty, the segments come back unchanged and without words.
    AddWords addWords;
    std::vector<Call> calls;
    std::vector<WordCall> wordCalls;

    std::pair<std::int64_t, std::optional<std::vector<TranscriptionSegment>>>
    findSeekPointAndSegments(const DecodingResult& result, const DecodingOptions& options,
                             std::int64_t allSegmentsCount, std::int64_t currentSeek, std::int64_t segmentSize,
                             std::int64_t sampleRate, std::int64_t timeToken, std::int64_t specialToken,
                             const WhisperTokenizer& tokenizer) override
    {
        // Arguments that should be the same on each call are checked here and not recorded, so a
        // wrong one fails any test that uses the seeker.
        if (sampleRate != 16000 || timeToken != tokenizer.specialTokens().timeTokenBegin ||
            specialToken != tokenizer.specialTokens().specialTokenBegin) {
            throw std::logic_error("unexpected seeker arguments");
        }
        // The values are positional, so their order must follow the fields of Call.
        calls.push_back({currentSeek, segmentSize, allSegmentsCount, result.temperature, options.verbose});
        return find(result, allSegmentsCount, currentSeek, segmentSize);
    }

    std::optional<std::vector<TranscriptionSegment>>
    addWordTimestamps(const std::vector<TranscriptionSegment>& segments,
                      const std::shared_ptr<platform::MLMultiArray>& alignmentWeights, const WhisperTokenizer&,
                      std::int64_t seek, std::int64_t, const std::string& prependPunctuations,
                      const std::string& appendPunctuations, float lastSpeechTimestamp, const DecodingOptions&,
                      TranscriptionTimings& timings) override
    {
        // The loop may ask for word times only when the decoding has delivered alignment weights.
        if (!alignmentWeights) throw std::logic_error("word timing without weights");
        wordCalls.push_back({seek, segments.size(), lastSpeechTimestamp, prependPunctuations, appendPunctuations});
        timings.totalDecodingWindows += 100; // must not reach the task's timings
        return addWords ? addWords(segments, seek) : std::optional(segments);
    }
};

// The four fakes, the clock and a factory for tasks over them.
struct Pipeline {
    // Declared first because members are initialised in order and the fakes below bind a reference
    // to it; for the same reason it is destroyed after them.
    platform::ManualClock clock;
    std::shared_ptr<FakeFeatureExtractor> featureExtractor = std::make_shared<FakeFeatureExtractor>(clock);
    std::shared_ptr<FakeAudioEncoder> audioEncoder = std::make_shared<FakeAudioEncoder>(clock);
    std::shared_ptr<FakeTextDecoder> textDecoder = std::make_shared<FakeTextDecoder>(clock);
    std::shared_ptr<FakeSegmentSeeker> segmentSeeker = std::make_shared<FakeSegmentSeeker>();

    // Task can be a subclass with the same constructor. Tasks from one pipeline share its fakes
    // and clock, so scripts and recorded calls carry on from one task to the next.
    template <class Task = TranscribeTask>
    std::unique_ptr<Task> task(std::shared_ptr<Progress> progress = nullptr,
                               std::shared_ptr<AudioProcessing> audioProcessor = nullptr)
    {
        return std::make_unique<Task>(TranscriptionTimings{}, std::move(progress), std::move(audioProcessor),
                                      audioEncoder, featureExtractor, segmentSeeker, textDecoder, fixtureTokenizer(),
                                      clock);
    }
};

// `count` samples whose values tell their positions apart.
inline std::vector<float> rampSamples(std::size_t count)
{
    std::vector<float> samples(count);
    // Values run from 0.001 to 1.0 and repeat every 1000 samples, so sample 1000 equals sample 0.
    // Zero never occurs, which sets real samples apart from zero padding.
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i % 1000 + 1) / 1000.0f;
    return samples;
}

} // namespace quillon::testing
