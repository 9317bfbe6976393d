// The facade's entry points that start from audio files.
#include "Quillon/Core/Quillon.hpp"

#include "Platform/Runtime/SystemClock.hpp"
#include "Quillon/Core/Audio/AudioProcessor.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

#include <chrono>

namespace quillon {
namespace {

constexpr double languageDetectionSeconds = 30;
constexpr std::size_t conversionChunkSize = 1024;

// Gives fractional seconds, so 1500 ms come back as 1.5.
double secondsSince(platform::Clock::TimePoint start)
{
    return std::chrono::duration<double>(platform::SystemClock::shared().now() - start).count();
}

} // namespace

// Works on a copy of the callback fetched through the accessor, so the mutex is free while it runs
// and it may query the facade. Without a callback nothing happens.
void Quillon::reportTranscriptionState(TranscriptionState state) const
{
    if (const auto callback = transcriptionStateCallback()) {
        callback(state);
    }
}

Quillon::LanguageDetection Quillon::detectLanguage(const std::string& audioPath, std::stop_token stop)
{
    // Checked ahead of loading so that a missing file gives this error with its path and not one
    // from the loader.
    if (!std::filesystem::exists(audioPath)) {
        throw WhisperError::loadAudioFailed("Resource path does not exist " + audioPath);
    }
    // Reads from 0 to 30 seconds only, so a long file costs no more than a short one. The channels
    // are summed here whatever the facade's audioInputConfig says.
    const auto buffer =
        AudioProcessor::loadAudio(audioPath, AudioInputConfig::SumChannels{}, 0.0, languageDetectionSeconds);
    const auto samples = AudioProcessor::convertBufferToArray(*buffer, conversionChunkSize);
    return detectLangauge(samples, stop);
}

std::vector<std::optional<Quillon::Results>> Quillon::transcribe(const std::vector<std::string>& audioPaths,
                                                                 const std::optional<DecodingOptions>& decodeOptions,
                                                                 const TranscriptionCallback& callback,
                                                                 std::stop_token stop)
{
    return toOptionalArrays(transcribeWithResults(audioPaths, decodeOptions, callback, stop));
}

// Loads all the files first, transcribes only those that loaded, then merges both lists so that
// the result again has one entry per path. An unreadable file therefore does not stop the others.
std::vector<Quillon::ResultsOutcome> Quillon::transcribeWithResults(const std::vector<std::string>& audioPaths,
                                                                    const std::optional<DecodingOptions>& decodeOptions,
                                                                    const TranscriptionCallback& callback,
                                                                    std::stop_token stop)
{
    reportTranscriptionState(TranscriptionState::convertingAudio);
    const auto start = platform::SystemClock::shared().now();
    const auto loaded = AudioProcessor::loadAudio(audioPaths, audioInputConfig().channelMode);
    // Holds no gaps for failed files, so an index here is not a path index: if the second of three
    // paths fails, the third path's samples sit at index 1.
    std::vector<std::vector<float>> arrays;
    for (const auto& outcome : loaded) {
        if (outcome.isSuccess()) {
            arrays.push_back(outcome.value());
        }
    }
    const auto loading = secondsSince(start);
    // One figure covers the whole batch, not a single file.
    updateTimings([&](TranscriptionTimings& timings) { timings.audioLoading = loading; });
    bracken::Logging::debug("Total Audio Loading and Converting Time: " + std::to_string(loading));

    reportTranscriptionState(TranscriptionState::transcribing);
    auto transcribed = transcribeWithResults(arrays, decodeOptions, callback, stop);

    // Each loaded file takes the next transcription outcome; the others keep their loading error.
    std::vector<ResultsOutcome> merged;
    // Moves on only for files that loaded. With the second of three paths failing, the merge takes
    // outcome 0, then the loading error, then outcome 1.
    auto next = transcribed.begin();
    for (const auto& outcome : loaded) {
        if (!outcome.isSuccess()) {
            merged.push_back(ResultsOutcome::failure(outcome.error()));
        } else if (next != transcribed.end()) {
            merged.push_back(std::move(*next++));
        } else {
            // Keeps one entry per path even when fewer outcomes than arrays come back. The size is
            // read before the push, so it equals the zero-based index of the path, such as 2 for
            // the third.
            merged.push_back(ResultsOutcome::failure(std::make_exception_ptr(
                WhisperError::transcriptionFailed("No transcription outcome for " + std::to_string(merged.size())))));
        }
    }
    reportTranscriptionState(TranscriptionState::finished);
    return merged;
}

std::shared_ptr<TranscriptionResult> Quillon::transcribeFirst(const std::string& audioPath,
                                                              const std::optional<DecodingOptions>& decodeOptions,
                                                              const TranscriptionCallback& callback,
                                                              std::stop_token stop)
{
    const auto results = transcribe(audioPath, decodeOptions, callback, stop);
    return results.empty() ? nullptr : results.front();
}

// Reports convertingAudio, loads the whole file, reports transcribing and hands the samples to the
// array overload. Loading and transcribing have separate try blocks because each has its own
// closing step on failure.
Quillon::Results Quillon::transcribe(const std::string& audioPath, const std::optional<DecodingOptions>& decodeOptions,
                                     const TranscriptionCallback& callback, std::stop_token stop)
{
    reportTranscriptionState(TranscriptionState::convertingAudio);
    const auto start = platform::SystemClock::shared().now();
    // Shared by the success and failure paths below, so the time spent is recorded even when the
    // load throws.
    const auto noteLoadingTime = [&] {
        const auto loading = secondsSince(start);
        updateTimings([&](TranscriptionTimings& timings) { timings.audioLoading = loading; });
        bracken::Logging::debug("Audio loading and convert time: " + std::to_string(loading));
        bracken::Logging::logCurrentMemoryUsage("Audio Loading and Convert");
    };
    std::vector<float> samples;
    try {
        samples = AudioProcessor::loadAudioAsFloatArray(audioPath, audioInputConfig().channelMode, 0.0);
    } catch (...) {
        noteLoadingTime();
        // Rethrows the loader's exception unchanged, with its original type.
        throw;
    }
    noteLoadingTime();

    reportTranscriptionState(TranscriptionState::transcribing);
    try {
        // The empty braces stand for the segment callback, so that stop lands in its own
        // parameter. The overload takes a span over samples, which must stay alive until the call
        // returns.
        auto results = transcribe(samples, decodeOptions, callback, {}, stop);
        reportTranscriptionState(TranscriptionState::finished);
        return results;
    } catch (...) {
        // Observers see finished on failure too, before the exception reaches the caller, so that
        // state means the run has ended and not that it succeeded.
        reportTranscriptionState(TranscriptionState::finished);
        throw;
    }
}

} // namespace quillon
