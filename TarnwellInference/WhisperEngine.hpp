#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Paths.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskHandle.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "Quillon/Utilities/Constants.hpp"
#include "TarnwellCore/Models/TranscriptionResult.hpp"
#include "TarnwellCore/Sync/UsageTracker.hpp"

namespace quillon {
class Quillon;
}

namespace tarnwell {

// The application's way into the on-device speech engine: keeps the Whisper model under
// Application Support, downloads it when missing, holds the engine and turns 16 kHz mono samples
// into the application's TranscriptionResult.
//
// Operations are tasks that run the engine's blocking work on `blockingPool`; the adapter must
// outlive them. A transcription holds its own reference to the engine, so loading or unloading
// meanwhile does not disturb it. Errors of the download, the engine's construction and its
// transcription reach the caller unchanged; the adapter's own are tarnwell::WhisperError.
class WhisperEngine {
public:
    // Download fraction 0...1, or nothing before the first figure.
    using DownloadProgress = std::function<void(std::optional<double> fraction)>;
    using PreparingModel = std::function<void()>;

    // `hubEndpoint` is the base address of the model hub the model is downloaded from.
    explicit WhisperEngine(UsageTracker& usage = UsageTracker::shared(),
                           platform::Executor& blockingPool = platform::ThreadPool::shared(),
                           std::string hubEndpoint = std::string(quillon::Constants::defaultRemoteEndpoint));
    ~WhisperEngine();
    WhisperEngine(const WhisperEngine&) = delete;
    WhisperEngine& operator=(const WhisperEngine&) = delete;

    bool isLoaded() const;
    // The model name of the last successful load ("small"), or the folder name for a load from a
    // path; empty after unload.
    std::string modelName() const;

    // Loads "openai_whisper-<model>" from its variant folder, downloading it first when it is not
    // cached or damaged (with progress when `onDownloadProgress` is given; without it the engine
    // loads the fetched model on first use). The download fetches the public checkpoint and
    // converts it on this machine, holding no thread while it waits on the hub; the fraction
    // covers both. Drops the held engine first; a failed
    // load leaves the adapter unloaded and no variant folder behind. When a cached folder fails to
    // load, the files its manifest shows damaged are removed, so that it reads as damaged. The
    // folder is looked at, loaded and read against its digests holding the model's lock (the one its
    // installs take), waited for on the task's clock while another process or task holds it.
    platform::Task<void> loadModel(std::string model, DownloadProgress onDownloadProgress = {},
                                   PreparingModel onPreparingModel = {});
    // After a load that took the model from disk: the outcome of reading the variant folder's files
    // against the digests its manifest records, which began beside the load on the blocking pool and
    // holds the model's lock to its end.
    // True when they match, and when there is nothing to read (no load from disk since; a load that
    // converted the model read it back then). False when the folder is damaged: the files that
    // differ are removed (one that cannot be is logged), so that it reads as damaged and the next
    // load fetches it again, and the engine of that load is dropped, unless another load replaced
    // it meanwhile. Throws platform::CancellationError when the caller is cancelled (the reading
    // goes on).
    platform::Task<bool> verifyModelFiles();
    // Loads the engine from a variant folder anywhere.
    platform::Task<void> loadModelFromPath(std::filesystem::path path);
    void unload();

    // Transcribes 16 kHz mono samples with language detection, dropping segments the engine marks
    // as silence, and records one usage event. A model taken from disk is used only once its digests
    // are read (see verifyModelFiles): the first transcription waits for that. Throws
    // WhisperError::modelNotLoaded without an engine and when the digests show the folder damaged
    // (the engine is then dropped), WhisperError::transcriptionFailed(-1) when the engine returns no
    // result.
    platform::Task<TranscriptionResult> transcribe(std::vector<float> samples);

    // One throw-away transcription of the WAV file (3 s of silence when there is none or it cannot
    // be read), awaited at most `timeoutSeconds` on the task's clock. True when it finished in
    // time; false, with a time-out or a cancellation line, when the wait ended first (a
    // cancelled caller stops waiting); the transcription then goes on in the background.
    platform::Task<bool> warmup(std::optional<std::filesystem::path> wavURL, double timeoutSeconds);

    static bool isModelCached(std::string_view model,
                              const std::filesystem::path& applicationSupport = platform::Paths::applicationSupport());
    static bool isModelCachedAtFolder(const std::filesystem::path& folder);
    // True when the model's variant folder holds files but is not whole (WhisperModelFolder::state).
    static bool isModelDamaged(std::string_view model,
                               const std::filesystem::path& applicationSupport = platform::Paths::applicationSupport());
    // The bytes on disk of the model's variant folder; nothing when it is not cached.
    static std::optional<std::int64_t>
    cachedModelSizeBytes(std::string_view model,
                         const std::filesystem::path& applicationSupport = platform::Paths::applicationSupport());
    static std::int64_t directorySizeBytes(const std::filesystem::path& folder);
    static std::optional<std::vector<float>> loadWAVSamples(const std::filesystem::path& path);

private:
    // The reading of a variant folder taken from disk against its manifest, begun beside its load.
    struct DigestCheck {
        std::filesystem::path folder;
        platform::TaskHandle<bool> damaged;
    };
    struct Loaded {
        std::shared_ptr<quillon::Quillon> engine;
        // When the model was taken from its variant folder as found.
        std::optional<DigestCheck> check;
    };
    struct Held {
        std::shared_ptr<quillon::Quillon> engine;
        std::optional<DigestCheck> check;
    };

    std::shared_ptr<quillon::Quillon> heldEngine() const;
    // Drops the held engine; its teardown runs outside the lock.
    void dropEngine();
    // Drops the held engine when it is still `engine`.
    void dropEngineIfHeld(const std::shared_ptr<quillon::Quillon>& engine);
    void store(std::shared_ptr<quillon::Quillon> engine, std::string modelName,
               std::optional<DigestCheck> check = std::nullopt);
    Held held() const;
    // Whether `held`'s engine may be used: at once without a check, else once its check has read
    // the folder whole. A damaged folder's engine is dropped, unless another replaced it meanwhile.
    // Throws what the reading throws; platform::CancellationError when the caller is cancelled.
    platform::Task<bool> passesCheck(Held held);
    void recordUsage(const std::string& name, std::size_t sampleCount, std::int64_t latencyMs);
    platform::Task<void> runWarmup(std::vector<float> samples, std::shared_ptr<std::atomic<bool>> done);

    // The engine of `model`: loaded from its folder when that is complete, else fetched (and
    // converted) from the hub first, holding no thread while it waits on the network. Throws the
    // hub's and the load's errors; platform::CancellationError once the task is cancelled.
    platform::Task<Loaded> createEngine(std::string model, DownloadProgress onDownloadProgress,
                                        PreparingModel onPreparingModel) const;

    UsageTracker& usage_;
    platform::Executor& blockingPool_;
    const std::string hubEndpoint_;
    mutable std::mutex lock_;
    std::shared_ptr<quillon::Quillon> quillon_;
    std::string modelName_;
    // The held engine's, when it was loaded from its folder as found.
    std::optional<DigestCheck> check_;
};

} // namespace tarnwell
