#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "BrackenCore/PropertyLock.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"
#include "Platform/Foundation/Float16.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Quillon/Core/Audio/AudioProcessing.hpp"
#include "Quillon/Core/AudioEncoding.hpp"
#include "Quillon/Core/DecodingOptions.hpp"
#include "Quillon/Core/FeatureExtracting.hpp"
#include "Quillon/Core/Models/DecodingInputs.hpp"
#include "Quillon/Core/Models/DecodingResult.hpp"
#include "Quillon/Core/Models/TranscriptionResult.hpp"
#include "Quillon/Core/Models/TranscriptionSegment.hpp"
#include "Quillon/Core/Models/TranscriptionTimings.hpp"
#include "Quillon/Core/SegmentSeeking.hpp"
#include "Quillon/Core/Text/WhisperTokenizer.hpp"
#include "Quillon/Core/TextDecoding.hpp"
#include "Quillon/Core/TranscriptionCallbacks.hpp"
#include "Quillon/Utilities/Progress.hpp"

namespace quillon {

// Transcribes one array of 16 kHz mono samples window by window: each window is padded to
// the model's length, turned into mel features and encoder output, decoded at rising
// temperatures until it passes the quality thresholds, and cut into segments by the seeker.
// A task runs one transcription at a time; the progress callback may be called from the
// decoder's own thread meanwhile.
class TranscribeTask {
public:
    // A null progress becomes a new one and a null audio processor the default AudioProcessor.
    // Throws std::invalid_argument for a missing stage. Durations and times are read from
    // `clock`, which must outlive the task.
    TranscribeTask(TranscriptionTimings currentTimings, std::shared_ptr<Progress> progress,
                   std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
                   std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
                   std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<const WhisperTokenizer> tokenizer,
                   const platform::Clock& clock = platform::SystemClock::shared());
    virtual ~TranscribeTask() = default;

    TranscribeTask(const TranscribeTask&) = delete;
    TranscribeTask& operator=(const TranscribeTask&) = delete;

    // The run's times and counts so far; a run starts from what is set here.
    TranscriptionTimings timings() const { return timings_->wrappedValue(); }
    void setTimings(TranscriptionTimings timings) { timings_->setWrappedValue(timings); }
    // Counted in samples of the clips being transcribed.
    const std::shared_ptr<Progress>& progress() const { return progress_; }

    std::shared_ptr<const WhisperTokenizer> tokenizer;
    // Receives each window's segments before they join the result.
    SegmentDiscoveryCallback segmentDiscoveryCallback;

    // The result of the whole array; without options the defaults apply. Throws WhisperError
    // (tokenizerUnavailable without a tokenizer, transcriptionFailed when a stage gives
    // nothing, decodingFailed when no temperature was tried), the stages' own errors, and
    // platform::CancellationError once `stop` is requested.
    std::shared_ptr<TranscriptionResult> run(std::span<const float> audioArray,
                                             const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
                                             const TranscriptionCallback& callback = {}, std::stop_token stop = {});

    // Hooks for subclasses: each padded window before its features are computed, and each
    // window's segments before they are reported (returned unchanged here).
    virtual void windowPreprocess(const std::shared_ptr<platform::MLMultiArray>& samples, std::int64_t seek,
                                  std::int64_t segmentSize, std::stop_token stop);
    virtual std::vector<TranscriptionSegment> windowPostProcess(std::int64_t seek, std::int64_t segmentSize,
                                                                std::vector<TranscriptionSegment> originalSegments,
                                                                std::stop_token stop);

    // Text of the tokens below the special tokens, trimmed of spaces and tabs; "en" without a
    // language.
    virtual std::shared_ptr<TranscriptionResult> finalizeTranscriptionResult(const std::vector<std::int64_t>& tokens,
                                                                             std::vector<TranscriptionSegment> segments,
                                                                             const std::optional<std::string>& language,
                                                                             const TranscriptionTimings& timings) const;

    // The fallback temperatures in half precision: temperature + i × increment for i = 0 ...
    // temperatureFallbackCount, each product and sum rounded to half precision.
    static std::vector<platform::Float16> fallbackTemperatures(const DecodingOptions& options);

private:
    // What one run shares between its windows and the fallback decoding.
    struct RunState {
        DecodingOptions options;
        std::shared_ptr<DecodingInputs> inputs;
        std::int64_t prefilledCacheSize = 0;
        std::optional<std::string> detectedLanguage;
        std::vector<std::int64_t> allTokens;
        std::vector<TranscriptionSegment> allSegments;
        TranscriptionCallback callback;
        std::stop_token stop;
    };
    struct Clip {
        std::int64_t start = 0;
        std::int64_t end = 0;
    };

    void prepareDecoderInputs(RunState& state);
    std::vector<Clip> seekClips(const RunState& state, std::int64_t sampleCount) const;
    void transcribeClip(std::span<const float> audio, const Clip& clip, RunState& state);
    // The seek of the next window.
    std::int64_t transcribeWindow(std::span<const float> audio, const Clip& clip, std::int64_t clipBase,
                                  std::int64_t seek, std::int64_t windowSamples, RunState& state);
    std::shared_ptr<platform::MLMultiArray> encodeWindow(std::span<const float> window, std::int64_t seek,
                                                         std::int64_t windowSamples, const RunState& state);
    std::optional<std::vector<TranscriptionSegment>>
    addWordTimestamps(std::optional<std::vector<TranscriptionSegment>> segments, const DecodingResult& result,
                      std::int64_t seek, std::int64_t segmentSize, std::int64_t& nextSeek, const RunState& state);
    void reportSegments(std::vector<TranscriptionSegment> segments, std::int64_t seek, std::int64_t segmentSize,
                        RunState& state);

    DecodingResult decodeWithFallback(const std::shared_ptr<platform::MLMultiArray>& encoderSegment,
                                      const TranscriptionCallback& callback, RunState& state);
    void detectLanguage(const std::shared_ptr<platform::MLMultiArray>& encoderSegment, TokenSampling& sampler,
                        platform::Float16 temperature, DecodingOptions& attemptOptions, RunState& state);
    void addDecoderTimings(const DecodingResult& result);
    // Back to the prefilled prompt before the next window or temperature.
    void resetInputs(RunState& state);

    // Hands the caller's callback each progress with the window it belongs to.
    TranscriptionCallback progressWrapper(const TranscriptionCallback& callback) const;
    template <class Change>
    void updateTimings(Change&& change)
    {
        timings_->modify(std::forward<Change>(change));
    }
    const WhisperTokenizer& requireTokenizer() const;
    double secondsSince(platform::Clock::TimePoint start) const;
    // Seconds since 2001-01-01 UTC.
    double absoluteNow() const;

    // Shared so that a progress wrapper outliving the task sees it gone.
    std::shared_ptr<bracken::PropertyLock<TranscriptionTimings>> timings_;
    std::shared_ptr<Progress> progress_;
    std::shared_ptr<AudioProcessing> audioProcessor_;
    std::shared_ptr<AudioEncoding> audioEncoder_;
    std::shared_ptr<FeatureExtracting> featureExtractor_;
    std::shared_ptr<SegmentSeeking> segmentSeeker_;
    std::shared_ptr<TextDecoding> textDecoder_;
    const platform::Clock& clock_;
};

} // namespace quillon
