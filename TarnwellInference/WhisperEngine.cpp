/*
 * Runs speech recognition through a Quillon engine that is loaded from disk, downloaded first, or
 * taken from a given path. Loading, transcribing and file checks run on the blocking pool, while
 * the coroutines here await them. The engine, its name and an optional digest check are shared
 * state under lock_; callers copy what they need and release the lock before any wait. An engine
 * taken from the model cache is usable at once, but its files are still being read against their
 * digests, and transcribe waits for that verdict before its first use. warmup sends a throwaway
 * transcription down the same path.
 */
#include "TarnwellInference/WhisperEngine.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <system_error>

#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/FileLock.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Platform/Runtime/Async.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Quillon/Core/Quillon.hpp"
#include "Quillon/Utilities/Constants.hpp"
#include "Quillon/Utilities/ConvertedModelRepository.hpp"
#include "TarnwellInference/WhisperError.hpp"
#include "TarnwellInference/WhisperModelFolder.hpp"
#include "TarnwellInference/WhisperTranscriptConversion.hpp"
#include "TarnwellInference/WhisperWavSamples.hpp"

namespace tarnwell {
namespace {

using namespace std::chrono_literals;

// Three seconds of silence, as the log line in warmup states.
constexpr std::size_t warmupSilenceSamples = 48000;
constexpr auto warmupPollInterval = 500ms;

// Resident memory of the process in bytes; 0 when it cannot be read.
std::uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t totalPages = 0;
    std::uint64_t residentPages = 0;
    // The first two fields of statm are the total and the resident size, both counted in pages,
    // hence the multiplication below.
    if (!(statm >> totalPages >> residentPages)) return 0;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pageSize > 0 ? residentPages * static_cast<std::uint64_t>(pageSize) : 0;
}

std::uint64_t growthMiB(std::uint64_t before, std::uint64_t after)
{
    // Both values are unsigned, so a process that shrank must be caught before the subtraction
    // wraps round. The shift divides by 1,048,576 and drops the rest: a growth of 2.5 MiB gives 2.
    return after > before ? (after - before) >> 20 : 0;
}

// The running task's clock: a test's manual clock, the system clock in the application.
platform::Clock& taskClock()
{
    const auto* context = platform::currentTaskContext();
    // Code that runs outside a task, or in one without a clock, gets the system clock.
    return context != nullptr && context->clock != nullptr ? *context->clock : platform::SystemClock::shared();
}

std::int64_t elapsedMilliseconds(const platform::Clock& clock, platform::Clock::TimePoint start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
}

// The engine's defaults with language detection on.
quillon::DecodingOptions transcriptionOptions()
{
    quillon::DecodingOptions options;
    options.detectLanguage = true;
    return options;
}

quillon::QuillonConfig engineConfig()
{
    quillon::QuillonConfig config;
    config.verbose = false;
    config.logLevel = bracken::Logging::LogLevel::error;
    config.download = true;
    config.useBackgroundDownloadSession = false;
    return config;
}

// An engine over the variant folder; it loads the model now, or on its first use when `loadNow` is
// false.
std::shared_ptr<quillon::Quillon> engineFromFolder(const std::filesystem::path& folder, std::stop_token stop,
                                                   bool loadNow = true)
{
    auto config = engineConfig();
    config.modelFolder = folder.string();
    config.load = loadNow;
    return std::make_shared<quillon::Quillon>(std::move(config), stop);
}

// A folder that looked whole but did not load is read against its manifest: files found damaged
// are removed, so that it reads as damaged and the next load makes it again. The load's error
// goes on either way.
std::shared_ptr<quillon::Quillon> engineFromCachedFolder(const std::filesystem::path& folder, std::stop_token stop)
{
    try {
        return engineFromFolder(folder, stop);
    } catch (const platform::CancellationError&) {
        // A cancelled load says nothing about the files, so the long reading of the digests is
        // skipped.
        throw;
    } catch (...) {
        if (WhisperModelFolder::removeDamagedFiles(folder, stop)) {
            platform::Console::write("[WhisperEngine] The model folder is damaged: " + folder.string());
        }
        throw;
    }
}

// Whether `folder` is damaged, read against its manifest; the files found damaged are removed so
// that it reads as damaged. One that cannot be removed is logged: the folder is damaged all the same.
bool damagedAfterReading(const std::filesystem::path& folder, std::stop_token stop)
{
    try {
        // Only a std::system_error is turned into a verdict; other exceptions reach whoever awaits
        // the check.
        return WhisperModelFolder::removeDamagedFiles(folder, stop);
    } catch (const std::system_error& error) {
        platform::Console::write(std::string("[WhisperEngine] Cannot remove a damaged model file: ") + error.what());
        return true;
    }
}

// Reads `folder` against its manifest on `pool`, holding `lock` (the model's) to the reading's end,
// which may come a little after a cancellation: true when it is damaged (damagedAfterReading).
platform::Task<bool> readDigests(platform::Executor& pool, std::filesystem::path folder,
                                 std::shared_ptr<platform::FileLock> lock)
{
    auto work = [folder = std::move(folder), lock = std::move(lock)](std::stop_token stop) {
        return damagedAfterReading(folder, stop);
    };
    co_return co_await platform::runBlocking(pool, std::move(work));
}

// An infinite time-out never ends the wait; one that is not a number ends it at once.
platform::Clock::TimePoint deadlineAfter(const platform::Clock& clock, double timeoutSeconds)
{
    const auto now = clock.now();
    // NaN compares false with everything, so it needs its own test; without it, it would slip past
    // both comparisons and reach the cast below.
    if (std::isnan(timeoutSeconds) || timeoutSeconds <= 0) return now;
    const auto remaining = platform::Clock::TimePoint::max() - now;
    const std::chrono::duration<double> timeout(timeoutSeconds);
    // Compared as floating-point seconds before the cast: an infinite or huge value does not fit
    // the clock's integer ticks, and adding it to `now` would overflow.
    if (timeout >= remaining) return platform::Clock::TimePoint::max();
    return now + std::chrono::duration_cast<platform::Clock::Duration>(timeout);
}

// The folder's name, also when the path ends with a separator.
std::string lastComponent(const std::filesystem::path& path)
{
    const auto name = path.filename();
    // For "models/base/" filename() is empty, and the parent path "models/base" gives "base".
    return (name.empty() ? path.parent_path().filename() : name).string();
}

std::string wholeSeconds(double seconds)
{
    // Converting NaN or infinity to an integer is undefined, so they are spelled out. Other values
    // lose their fraction: 2.9 gives "2".
    if (!std::isfinite(seconds)) return std::isnan(seconds) ? "nan" : "inf";
    return std::to_string(static_cast<long long>(seconds));
}

} // namespace

WhisperEngine::WhisperEngine(UsageTracker& usage, platform::Executor& blockingPool, std::string hubEndpoint)
    : usage_(usage), blockingPool_(blockingPool), hubEndpoint_(std::move(hubEndpoint))
{
}

WhisperEngine::~WhisperEngine() = default;

bool WhisperEngine::isLoaded() const
{
    return heldEngine() != nullptr;
}

std::string WhisperEngine::modelName() const
{
    const std::lock_guard guard(lock_);
    return modelName_;
}

std::shared_ptr<quillon::Quillon> WhisperEngine::heldEngine() const
{
    // The returned share keeps the engine alive for the caller even if another thread drops it
    // right after the lock is released.
    const std::lock_guard guard(lock_);
    return quillon_;
}

void WhisperEngine::dropEngine()
{
    // Declared before the guard, so it is destroyed after it: if this was the last share, the
    // engine is freed with lock_ already released. The model's name is left as it is; store or
    // unload changes it.
    std::shared_ptr<quillon::Quillon> dropped;
    const std::lock_guard guard(lock_);
    dropped.swap(quillon_);
    check_.reset();
}

void WhisperEngine::dropEngineIfHeld(const std::shared_ptr<quillon::Quillon>& engine)
{
    std::shared_ptr<quillon::Quillon> dropped;
    const std::lock_guard guard(lock_);
    // The caller waited for a check without the lock, and another load may have stored a new
    // engine meanwhile. That one must not be dropped on the verdict about the old one.
    if (quillon_ != engine) return;
    dropped.swap(quillon_);
    check_.reset();
}

void WhisperEngine::store(std::shared_ptr<quillon::Quillon> engine, std::string modelName,
                          std::optional<DigestCheck> check)
{
    // All three change in one hold of the lock, so held() never pairs an engine with the check of
    // another.
    const std::lock_guard guard(lock_);
    quillon_ = std::move(engine);
    modelName_ = std::move(modelName);
    check_ = std::move(check);
}

WhisperEngine::Held WhisperEngine::held() const
{
    // Engine and check are copied together; two separate reads could straddle a load and mix two
    // models.
    const std::lock_guard guard(lock_);
    return {quillon_, check_};
}

platform::Task<bool> WhisperEngine::passesCheck(Held held)
{
    // An engine without a check was downloaded just now or came from a given path, and passes at
    // once.
    if (!held.check) co_return true;
    // No lock is held during this wait, so other callers can read, load or unload while the
    // digests are read.
    const bool damaged = co_await held.check->damaged.value();
    if (!damaged) co_return true;
    dropEngineIfHeld(held.engine);
    co_return false;
}

platform::Task<WhisperEngine::Loaded> WhisperEngine::createEngine(std::string model,
                                                                   DownloadProgress onDownloadProgress,
                                                                   PreparingModel onPreparingModel) const
{
    const auto applicationSupport = platform::Paths::applicationSupport();
    const auto downloadBase = WhisperModelFolder::downloadBase(applicationSupport);
    const auto folder = WhisperModelFolder::variantFolder(model, applicationSupport);
    // Held while the folder is looked at, loaded and read against its digests, which removes damaged
    // files: another process may be installing the model meanwhile.
    auto locking =
        quillon::ConvertedModelRepository::lockVariant(folder.parent_path(), folder.filename().string(), blockingPool_);
    // Waiting for another holder of the lock comes before the look at the folder, so an install in
    // progress is not taken for a damaged or incomplete model.
    auto lock = co_await std::move(locking);
    auto looking = [downloadBase, folder] {
        WhisperModelFolder::prepareDownloadBase(downloadBase);
        return WhisperModelFolder::isComplete(folder);
    };
    // The folder is looked at on the pool because this touches the disk. A complete folder ends
    // the method inside this branch, without the network and without calling either callback.
    if (co_await platform::runBlocking(blockingPool_, std::move(looking))) {
        // Beside the load, which reads the same files: damage that keeps the lengths loads.
        DigestCheck check{folder, platform::spawn(blockingPool_, readDigests(blockingPool_, folder, lock))};
        // The digest reading has its own share of the lock and the load takes over this one, so
        // the lock is let go only when both have finished, in whichever order.
        auto loading = [folder, lock = std::move(lock)](std::stop_token stop) {
            return engineFromCachedFolder(folder, stop);
        };
        auto engine = co_await platform::runBlocking(blockingPool_, std::move(loading));
        Loaded loaded{std::move(engine), std::move(check)};
        co_return loaded;
    }
    // The download takes the lock itself: this open of it would keep that one waiting for good.
    lock.reset();

    // No thread waits on the hub: only the conversion and the load take the pool.
    const auto variant = std::string(WhisperModelFolder::variantPrefix) + model;
    // The progress handler also decides how eager the load is: with one, the model is loaded
    // before this returns; without one, the returned engine has not loaded it yet.
    const bool loadNow = static_cast<bool>(onDownloadProgress);
    // The first report carries no fraction, so a caller can show that the download has begun
    // before any size is known.
    if (onDownloadProgress) onDownloadProgress(std::nullopt);
    auto reportFraction = [onDownloadProgress](const platform::HubProgress& progress) {
        if (onDownloadProgress) onDownloadProgress(progress.fractionCompleted());
    };
    auto downloading = quillon::Quillon::fetchDownload(variant, downloadBase, false,
                                                       WhisperModelFolder::defaultModelRepo(), std::nullopt,
                                                       hubEndpoint_, std::move(reportFraction), blockingPool_);
    // A failed or cancelled download throws here, before any engine is made.
    const auto downloaded = co_await std::move(downloading);
    // Marks the end of the download and the start of the slow load; with a deferred load there is
    // nothing to announce.
    if (loadNow && onPreparingModel) onPreparingModel();
    // Without a progress handler the engine loads the model on its first use.
    auto making = [downloaded, loadNow](std::stop_token stop) { return engineFromFolder(downloaded, stop, loadNow); };
    auto engine = co_await platform::runBlocking(blockingPool_, std::move(making));
    // No digest check goes with a fresh download, which is also how loadModel tells the two
    // origins apart for its log line.
    Loaded loaded{std::move(engine), std::nullopt};
    co_return loaded;
}

platform::Task<void> WhisperEngine::loadModel(std::string model, DownloadProgress onDownloadProgress,
                                              PreparingModel onPreparingModel)
{
    // The old engine is let go first, so that this object does not hold two models at once. Until
    // store runs, transcribe throws modelNotLoaded, and it stays so if the load fails.
    dropEngine();
    // Read after the drop, so the logged growth is measured without the old model if nobody else
    // still holds it.
    const auto memoryBefore = residentBytes();
    auto& clock = taskClock();
    const auto start = clock.now();

    auto creating = createEngine(model, std::move(onDownloadProgress), std::move(onPreparingModel));
    auto loaded = co_await std::move(creating);

    // Noted before the check is moved into store.
    const bool fromDisk = loaded.check.has_value();
    store(std::move(loaded.engine), model, std::move(loaded.check));
    platform::Console::write("[WhisperEngine] Quillon '" + model + "' loaded" +
                             (fromDisk ? " (from disk, no network)" : "") + ": " +
                             std::to_string(elapsedMilliseconds(clock, start)) + " ms, RAM +" +
                             std::to_string(growthMiB(memoryBefore, residentBytes())) + " MB");
}

platform::Task<bool> WhisperEngine::verifyModelFiles()
{
    const Held current = held();
    // With no engine, or with one that has no check, there is nothing to find damaged, so the
    // answer is true; it does not mean that a model is loaded.
    if (!current.engine || !current.check) co_return true;
    auto checking = passesCheck(current);
    // A failed check has already dropped the engine when this returns, provided it was still the
    // one held.
    if (co_await std::move(checking)) co_return true;
    platform::Console::write("[WhisperEngine] The model folder is damaged: " + current.check->folder.string());
    co_return false;
}

platform::Task<void> WhisperEngine::loadModelFromPath(std::filesystem::path path)
{
    dropEngine();
    const auto memoryBefore = residentBytes();
    auto& clock = taskClock();
    const auto start = clock.now();

    // The load happens right away and without a digest check, so transcribe can use the engine as
    // soon as it is stored.
    auto work = [path](std::stop_token stop) { return engineFromFolder(path, stop); };
    auto engine = co_await platform::runBlocking(blockingPool_, std::move(work));

    store(std::move(engine), lastComponent(path));
    platform::Console::write(
        "[WhisperEngine] Quillon loaded from path: " + std::to_string(elapsedMilliseconds(clock, start)) +
        " ms, RAM +" + std::to_string(growthMiB(memoryBefore, residentBytes())) + " MB");
}

void WhisperEngine::unload()
{
    std::shared_ptr<quillon::Quillon> dropped;
    {
        const std::lock_guard guard(lock_);
        dropped.swap(quillon_);
        modelName_.clear();
        check_.reset();
    }
    // Freed outside lock_ and before the log line. A transcription that is still running has its
    // own share, so in that case the memory goes when it ends.
    dropped.reset();
    platform::Console::write("[WhisperEngine] Model unloaded");
}

platform::Task<TranscriptionResult> WhisperEngine::transcribe(std::vector<float> samples)
{
    // This copy holds the engine through every wait below, so an unload or a new load cannot free
    // it in the middle of the work.
    const Held current = held();
    if (!current.engine) throw WhisperError::modelNotLoaded();
    // A model taken from disk is used once its digests are read: until then it may be damaged.
    auto checking = passesCheck(current);
    // Damaged files give the same error as no model at all, because the engine has just been
    // dropped. A caller has to load again.
    if (!co_await std::move(checking)) throw WhisperError::modelNotLoaded();
    const auto& engine = current.engine;
    // The name of the engine doing the work, even when it is unloaded meanwhile.
    const auto name = modelName();
    auto& clock = taskClock();
    // Started after the check, so the time spent waiting for the digests does not count as
    // transcription time.
    const auto start = clock.now();

    // Taken before the samples are moved into the closure, since recordUsage needs the count
    // afterwards.
    const auto sampleCount = samples.size();
    // The closure copies the shared pointer, not the reference, so the pool thread has its own
    // share of the engine.
    auto work = [engine, samples = std::move(samples)](std::stop_token stop) {
        return engine->transcribe(samples, transcriptionOptions(), {}, {}, stop);
    };
    const auto results = co_await platform::runBlocking(blockingPool_, std::move(work));
    const auto elapsedMs = elapsedMilliseconds(clock, start);
    // A missing or null first result counts as a failure. It is thrown before recordUsage, so
    // failed transcriptions leave no usage event.
    if (results.empty() || !results.front()) throw WhisperError::transcriptionFailed(-1);

    auto result = WhisperTranscriptConversion::convert(*results.front());
    platform::Console::print("[WhisperEngine] Transcribed: %lld ms, %zu segments, confidence: %.1f%%", elapsedMs,
                             result.segments.size(), result.confidence * 100);
    recordUsage(name, sampleCount, elapsedMs);

    // These fields describe this run rather than the recognised text, so they are filled in after
    // the conversion; the timestamp is the end of the work, not its start.
    result.id = platform::Uuid::random();
    result.timestamp = clock.wallNow();
    result.processingTimeMs = elapsedMs;
    co_return result;
}

void WhisperEngine::recordUsage(const std::string& name, std::size_t sampleCount, std::int64_t latencyMs)
{
    // Warm-up runs are recorded too, because they go through transcribe like real ones.
    const auto now = taskClock().wallNow().time_since_epoch();
    usage_.record(UsageTracker::Event{
        .clientEventId = platform::Uuid::random().uuidString(),
        .eventTs = std::chrono::duration_cast<std::chrono::milliseconds>(now).count(),
        .provider = "local",
        .model = "whisper-" + name,
        .tier = "",
        .operation = "stt",
        .inputTokens = std::nullopt,
        .outputTokens = std::nullopt,
        .audioSeconds = static_cast<double>(sampleCount) / platform::speechSampleRate,
        .latencyMs = latencyMs,
        .recordId = std::nullopt,
    });
}

platform::Task<bool> WhisperEngine::warmup(std::optional<std::filesystem::path> wavURL, double timeoutSeconds)
{
    // No path and a WAV that yields no samples end the same way, in the silence below.
    auto samples = wavURL ? loadWAVSamples(*wavURL) : std::nullopt;
    if (samples) {
        platform::Console::print("[WhisperEngine] Warmup using bundled WAV (%zu samples)", samples->size());
    } else {
        samples.emplace(warmupSilenceSamples, 0.0f);
        platform::Console::write("[WhisperEngine] Warmup using 3s silence (no WAV found)");
    }

    // Shared with the background task, which may outlive this coroutine when the wait ends early;
    // a local flag would be gone by then.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto& clock = taskClock();
    const auto* context = platform::currentTaskContext();
    auto& executor = context != nullptr && context->executor != nullptr ? *context->executor : blockingPool_;
    // The warm-up runs as its own task, so giving up the wait does not stop it. It uses this
    // engine object, which must therefore outlive it.
    platform::spawnNamed("whisper.warmup", executor, runWarmup(std::move(*samples), done), clock);

    const auto deadline = deadlineAfter(clock, timeoutSeconds);
    bool cancelled = false;
    // The deadline is tested only between sleeps, so the wait can overrun by up to one interval: a
    // time-out of 1.2 s ends at 1.5 s. A time-out of zero never sleeps.
    while (clock.now() < deadline && !done->load() && !cancelled) {
        try {
            co_await platform::sleepFor(warmupPollInterval);
        } catch (const platform::CancellationError&) {
            cancelled = true; // a cancelled caller stops waiting; the transcription goes on
        }
    }
    // Asked again before the other outcomes, so a warm-up that finished during the last sleep, or
    // just before a cancellation, still counts as done.
    if (done->load()) {
        platform::Console::write("[WhisperEngine] Warmup done");
        co_return true;
    }
    if (cancelled) {
        platform::Console::write("[WhisperEngine] Warmup cancelled \u2014 will finish in background");
    } else {
        platform::Console::write("[WhisperEngine] Warmup timeout (" + wholeSeconds(timeoutSeconds) +
                                 "s) \u2014 will finish in background");
    }
    co_return false;
}

platform::Task<void> WhisperEngine::runWarmup(std::vector<float> samples, std::shared_ptr<std::atomic<bool>> done)
{
    try {
        co_await transcribe(std::move(samples));
    } catch (...) {
        // The warm-up only primes the engine; its outcome does not matter.
    }
    // Set after success and failure alike, so warmup returning true means that the attempt is
    // over, not that a model is ready. Without it a failed attempt would keep the caller waiting
    // until the deadline.
    done->store(true);
}

bool WhisperEngine::isModelCached(std::string_view model, const std::filesystem::path& applicationSupport)
{
    return isModelCachedAtFolder(WhisperModelFolder::variantFolder(model, applicationSupport));
}

bool WhisperEngine::isModelCachedAtFolder(const std::filesystem::path& folder)
{
    return WhisperModelFolder::isComplete(folder);
}

bool WhisperEngine::isModelDamaged(std::string_view model, const std::filesystem::path& applicationSupport)
{
    // Asks for the folder's state without starting a digest reading. Damage found by such a
    // reading shows here because the damaged files were removed.
    return WhisperModelFolder::state(WhisperModelFolder::variantFolder(model, applicationSupport)) ==
           WhisperModelFolder::State::damaged;
}

std::optional<std::int64_t> WhisperEngine::cachedModelSizeBytes(std::string_view model,
                                                                const std::filesystem::path& applicationSupport)
{
    const auto folder = WhisperModelFolder::variantFolder(model, applicationSupport);
    // A folder that is not complete gives no size at all, so a partial download is not reported as
    // a cached model.
    if (!isModelCachedAtFolder(folder)) return std::nullopt;
    return directorySizeBytes(folder);
}

std::int64_t WhisperEngine::directorySizeBytes(const std::filesystem::path& folder)
{
    return WhisperModelFolder::directorySizeBytes(folder);
}

std::optional<std::vector<float>> WhisperEngine::loadWAVSamples(const std::filesystem::path& path)
{
    // The namespace is needed: inside the class the bare name finds this method first, which would
    // call itself without end.
    return tarnwell::loadWAVSamples(path);
}

} // namespace tarnwell
