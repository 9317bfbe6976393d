#include "TarnwellCore/Audio/AudioRecorder.hpp"

#include "Platform/Foundation/Console.hpp"
#include "Platform/Runtime/InlineExecutor.hpp"
#include "TarnwellCore/Audio/AudioRecorderError.hpp"
#include "TarnwellCore/Audio/RecorderLogs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>

namespace tarnwell {

using platform::AudioDeviceID;
using platform::AudioEngineError;
using platform::AudioInputEngine;
using platform::AVAudioCommonFormat;
using platform::AVAudioFormat;
using platform::AVAudioPCMBuffer;
using platform::Console::print;

namespace {

// Engine failures that mean another program holds the input.
constexpr std::array<std::int32_t, 6> contentionCodes{
    560557684,                              // '!int' cannot interrupt others
    561015905,                              // '!pla' cannot start playing
    561017449,                              // '!pri' insufficient priority
    AudioEngineError::cannotStartRecording, // '!rec'
    1936290409,                             // 'siri' the assistant is recording
    -10868,                                 // format not supported
};

std::string describeFormat(const std::optional<AVAudioFormat>& format)
{
    if (!format) return "nil";
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.1f/%uch", format->sampleRate(), format->channelCount());
    return text.data();
}

// Sum of squares and peak magnitude of the first channel.
struct RawMeasure {
    double sumOfSquares = 0;
    float peak = 0;
};

RawMeasure measureFirstChannel(const AVAudioPCMBuffer& buffer)
{
    RawMeasure measure;
    const std::uint32_t frames = buffer.frameLength();
    const std::uint32_t stride = buffer.stride();
    const auto add = [&](float x) {
        measure.sumOfSquares += static_cast<double>(x) * x;
        measure.peak = std::max(measure.peak, std::fabs(x));
    };
    if (buffer.hasFloatChannelData()) {
        const auto samples = buffer.floatChannelData(0);
        for (std::uint32_t f = 0; f < frames; ++f) add(samples[static_cast<std::size_t>(f) * stride]);
    } else if (buffer.hasInt16ChannelData()) {
        const auto samples = const_cast<AVAudioPCMBuffer&>(buffer).int16ChannelData(0);
        for (std::uint32_t f = 0; f < frames; ++f)
            add(static_cast<float>(samples[static_cast<std::size_t>(f) * stride]) / 32768.0f);
    }
    return measure;
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// Clears a flag when the scope ends, whichever way it ends.
class FlagReset {
public:
    explicit FlagReset(bool& flag) : flag_(flag) {}
    ~FlagReset() { flag_ = false; }
    FlagReset(const FlagReset&) = delete;
    FlagReset& operator=(const FlagReset&) = delete;

private:
    bool& flag_;
};

} // namespace

struct AudioRecorder::TapView {
    bool collecting = false;
    bool warming = false;
    bool logFirstBuffer = false;
    AudioLevelHandler onAudioLevel;
    AudioBatchHandler onAudioBatch;
    std::shared_ptr<AudioRecorderDelegate> delegate;
    std::shared_ptr<CaptureConverter> converter;
};

struct AudioRecorder::WarmupOutcome {
    bool timedOut = false;
    std::int64_t elapsedMs = 0;
    int discardedBuffers = 0;
    WarmupReadyHandler onWarmupReady;
};

const std::optional<AVAudioFormat>& AudioRecorder::whisperTargetFormat()
{
    static const std::optional<AVAudioFormat> format =
        AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, whisperSampleRate, whisperChannels, false);
    return format;
}

bool AudioRecorder::isAudioContentionError(const std::exception& error)
{
    const auto* engineError = dynamic_cast<const AudioEngineError*>(&error);
    return engineError != nullptr &&
           std::find(contentionCodes.begin(), contentionCodes.end(), engineError->code()) != contentionCodes.end();
}

std::shared_ptr<AudioRecorder> AudioRecorder::make(Environment environment)
{
    platform::NotificationCenter& center = environment.notificationCenter;
    platform::Executor& mainExecutor = environment.mainExecutor;
    auto recorder = std::make_shared<AudioRecorder>(Token{}, std::move(environment));
    std::weak_ptr<AudioRecorder> weak = recorder;
    AudioInputEngine* engine = recorder->engine_.get();
    recorder->configurationChangeObserver_ =
        center.addObserver(std::string(AudioInputEngine::configurationChangeNotification), mainExecutor,
                           [weak, engine](const platform::Notification& notification) {
                               const auto* source = notification.objectAs<AudioInputEngine*>();
                               if (source == nullptr || *source != engine) return;
                               if (const auto self = weak.lock()) self->handleConfigurationChange();
                           });
    return recorder;
}

AudioRecorder::AudioRecorder(Token, Environment environment)
    : engine_(std::move(environment.engine)),
      hardware_(std::move(environment.hardware)),
      clock_(environment.clock),
      mainExecutor_(environment.mainExecutor),
      router_(*engine_, *hardware_, clock_, mainExecutor_)
{
}

AudioRecorder::~AudioRecorder()
{
    configurationChangeObserver_.remove();
    // The tap calls into this object; once removed it no longer runs.
    engine_->removeTap(AudioInputEngine::inputBus);
    router_.restoreSystemDefaultInputIfNeeded();
}

// MARK: Starting

void AudioRecorder::startRecording()
{
    if (isRecording_) return;
    recordingStartNanos_ = clock_.now().time_since_epoch().count();
    {
        const std::scoped_lock lock(stateLock_);
        firstBufferLoggedThisSession_ = false;
    }
    if (isSessionConfigured_) {
        try {
            reinstallForRecording();
        } catch (...) {
            // A gate left closed would collect into an idle recorder once the engine came back.
            clearWarmup();
            throw;
        }
    }
    if (!isEngineRunning_ && !isSessionConfigured_) activateEngine();
    {
        const std::scoped_lock lock(bufferLock_);
        audioBuffer_.clear();
        diagRawBufferCount_ = 0;
        diagRawFrameTotal_ = 0;
        diagRawSumSq_ = 0;
        diagRawPeakRMS_ = 0;
    }
    bool warming = false;
    {
        const std::scoped_lock lock(stateLock_);
        warming = isWarming_;
        if (!warming) isCollecting_ = true;
    }
    isRecording_ = true;
    if (warming) startWarmupTimer();
}

void AudioRecorder::reinstallForRecording()
{
    const bool engineWasRunning = engine_->isRunning();
    const std::string cached = describeFormat(currentInputFormat_);
    const std::string live = describeFormat(engine_->inputFormat(AudioInputEngine::inputBus));
    print("[audio] startRec reinstall: cached=%s live=%s engineWasRunning=%s", cached, live,
          boolText(engineWasRunning));
    recorderAudioLog().notice("startRec reinstall: cached=%{public}s live=%{public}s engineWasRunning=%{bool}d", cached,
                              live, engineWasRunning);

    const AudioDeviceID device = router_.currentInputDevice();
    const InputDeviceDescription description = router_.describe(device);
    print("[audio] inputDevice name=%s transport=%s deviceID=%u", description.name, description.transportLabel, device);
    recorderAudioLog().notice("inputDevice name=%{public}s transport=%{public}s deviceID=%u", description.name,
                              description.transportLabel, device);
    decideWarmup(description);

    {
        const std::scoped_lock lock(bufferLock_);
        diagRawBufferCount_ = 0;
        diagRawFrameTotal_ = 0;
        diagRawSumSq_ = 0;
        diagRawPeakRMS_ = 0;
    }
    engine_->stop();
    isEngineRunning_ = false;
    router_.rerouteInputToBuiltInIfBluetooth(router_.currentInputDevice());

    try {
        installInputPipeline();
        startEngineWithRetry("startRecording.unconditionalReinstall");
    } catch (const std::exception& error) {
        print("[audio] startRec reinstall FAILED: %s", error.what());
        recorderAudioLog().notice("startRec reinstall FAILED: %{public}s", error.what());
        throw;
    }
    isEngineRunning_ = engine_->isRunning();
    const std::string now = describeFormat(currentInputFormat_);
    print("[audio] startRec reinstall done: live=%s engineRunning=%s", now, boolText(isEngineRunning_));
    recorderAudioLog().notice("startRec reinstall done: live=%{public}s engineRunning=%{bool}d", now, isEngineRunning_);

    if (!engine_->isRunning()) {
        recorderAudioLog().notice("engine not running at startRecording — quick-restart %{public}s", "");
        startEngineWithRetry("startRecording.quickRestart");
        isEngineRunning_ = true;
        recorderAudioLog().notice("engine quick-restarted OK");
    }
}

void AudioRecorder::decideWarmup(const InputDeviceDescription& device)
{
    const bool warm = device.transportLabel == "Bluetooth" || device.transportLabel == "BluetoothLE" ||
                      device.transportLabel == "Aggregate";
    {
        const std::scoped_lock lock(stateLock_);
        isWarming_ = warm;
        isWarmingUp_ = warm;
        if (warm) {
            warmupStartMs_ = wallMillis();
            warmupBuffersDiscarded_ = 0;
            warmupConsecutiveNonzero_ = 0;
        }
    }
    if (!warm) return;
    print("[audio] warmup START transport=%s device=%s", device.transportLabel, device.name);
    recorderAudioLog().notice("warmup START transport=%{public}s device=%{public}s", device.transportLabel,
                              device.name);
}

void AudioRecorder::clearWarmup()
{
    const std::scoped_lock lock(stateLock_);
    isWarming_ = false;
    isWarmingUp_ = false;
}

void AudioRecorder::activateEngine()
{
    if (isEngineRunning_) return;
    // Before anything can fail, so that the next start sets everything up again.
    isSessionConfigured_ = true;
    installInputPipeline();
    engine_->prepare();
    startEngineWithRetry("activateEngine");
    isEngineRunning_ = true;
    recorderAudioLog().notice("engine activated %{public}s", "");
}

void AudioRecorder::installInputPipeline()
{
    engine_->removeTap(AudioInputEngine::inputBus);
    const std::optional<AVAudioFormat> inputFormat = engine_->inputFormat(AudioInputEngine::inputBus);
    if (!inputFormat) {
        // No sound system at all is not a device mid-switch: its own error says so.
        if (std::optional<AudioEngineError> unreachable = engine_->inputError(AudioInputEngine::inputBus)) {
            recorderAudioLog().error("installInputPipeline: input unreachable: %{public}s", unreachable->what());
            throw *unreachable;
        }
        recorderAudioLog().error("installInputPipeline: invalid inputFormat sampleRate=%f channels=%u", 0.0, 0u);
        throw AudioRecorderError::invalidInputFormat();
    }
    const std::optional<AVAudioFormat>& target = whisperTargetFormat();
    if (!target) throw AudioRecorderError::formatCreationFailed();
    std::shared_ptr<CaptureConverter> converter = CaptureConverter::make(*inputFormat, *target);
    if (!converter) throw AudioRecorderError::converterCreationFailed();
    {
        const std::scoped_lock lock(stateLock_);
        currentInputFormat_ = inputFormat;
        currentConverter_ = std::move(converter);
    }
    // The destructor removes the tap before this object goes, so the block may hold it plainly.
    auto error = engine_->installTap(AudioInputEngine::inputBus, tapFrameCount, *inputFormat,
                                     [this](const std::shared_ptr<const AVAudioPCMBuffer>& buffer) {
                                         if (buffer) processTapBuffer(*buffer);
                                     });
    if (error) {
        recorderAudioLog().error("E-1535 installTap NSException caught: %{public}s", error->what());
        throw AudioRecorderError::tapInstallFailed(error->what());
    }
}

void AudioRecorder::startEngineWithRetry(const std::string& source)
{
    for (int attempt = 1;; ++attempt) {
        recorderAudioLog().notice(
            "[Dictation-Start] engine:start:begin source=%{public}s attempt=%{public}ld +%{public}sms", source, attempt,
            startElapsedMs());
        const std::optional<AudioEngineError> error = engine_->start();
        if (!error) {
            recorderAudioLog().notice(
                "[Dictation-Start] engine:start:ok source=%{public}s attempt=%{public}ld +%{public}sms", source,
                attempt, startElapsedMs());
            if (attempt >= 2) {
                recorderAudioLog().notice("engine.start OK on attempt %ld/3 (source=%{public}s)", attempt, source);
            }
            return;
        }
        recorderAudioLog().error(
            "[Dictation-Start] engine:start:failed source=%{public}s attempt=%{public}ld error=%{public}s +%{public}sms",
            source, attempt, error->what(), startElapsedMs());
        recorderAudioLog().notice("engine.start attempt %ld/3 failed (source=%{public}s): %{public}s", attempt, source,
                                  error->what());
        if (attempt < engineStartAttempts) {
            pauseBeforeRetry();
            continue;
        }
        recorderAudioLog().error(
            "KB-E05 engine.start failed after 3 attempts (source=%{public}s): %{public}s %{public}s", source,
            error->what(), "");
        if (isAudioContentionError(*error)) throw AudioRecorderError::audioContended();
        throw *error;
    }
}

void AudioRecorder::pauseBeforeRetry()
{
    // Blocks the calling thread on the recorder's clock, so tests move time instead of waiting.
    std::mutex mutex;
    std::condition_variable elapsed;
    bool done = false;
    const platform::TimerHandle timer =
        clock_.scheduleAfter(engineStartRetryPause, platform::InlineExecutor::shared(), [&] {
            const std::scoped_lock lock(mutex);
            done = true;
            elapsed.notify_one();
        });
    std::unique_lock lock(mutex);
    elapsed.wait(lock, [&] { return done; });
}

void AudioRecorder::startWarmupTimer()
{
    warmupTimeoutTask_ = clock_.scheduleAfter(warmupTimeout, mainExecutor_, [this] { warmupTimerFired(); });
}

void AudioRecorder::warmupTimerFired()
{
    WarmupReadyHandler onWarmupReady;
    {
        const std::scoped_lock lock(stateLock_);
        if (!isWarming_) return;
        isWarming_ = false;
        isWarmingUp_ = false;
        isCollecting_ = true;
        onWarmupReady = onWarmupReady_;
    }
    print("[audio] warmup TIMEOUT after %ldms — forcing collect", static_cast<long>(warmupTimeout.count()));
    if (onWarmupReady) onWarmupReady(true);
}

// MARK: Stopping and reading

std::vector<float> AudioRecorder::stopRecording()
{
    if (!isRecording_) return {};
    {
        const std::scoped_lock lock(stateLock_);
        isCollecting_ = false;
        isWarming_ = false;
        isWarmingUp_ = false;
    }
    isRecording_ = false;
    warmupTimeoutTask_.cancel();
    warmupTimeoutTask_ = {};
    router_.restoreSystemDefaultInputIfNeeded();

    std::vector<float> samples;
    {
        const std::scoped_lock lock(bufferLock_);
        samples.swap(audioBuffer_);
    }
    recorderAudioLog().notice("stopRecording: samples=%ld sec=%.*f", samples.size(), 2,
                              static_cast<double>(samples.size()) / whisperSampleRate);

    std::int64_t buffers = 0;
    std::int64_t frames = 0;
    double meanRMS = 0;
    float peakRMS = 0;
    {
        const std::scoped_lock lock(bufferLock_);
        buffers = diagRawBufferCount_;
        frames = diagRawFrameTotal_;
        if (buffers >= 1 && frames >= 1) meanRMS = std::sqrt(diagRawSumSq_ / static_cast<double>(frames));
        peakRMS = diagRawPeakRMS_;
    }
    print("[audio] rawBuffer summary: buffers=%ld frames=%ld meanRMS=%.7f peakRMS=%.7f", buffers, frames, meanRMS,
          peakRMS);
    recorderAudioLog().notice("rawBuffer summary: buffers=%ld frames=%ld meanRMS=%.*f peakRMS=%.*f", buffers, frames, 7,
                              meanRMS, 7, peakRMS);
    return samples;
}

std::vector<float> AudioRecorder::snapshotSamples(std::int64_t from, std::int64_t to) const
{
    const std::scoped_lock lock(bufferLock_);
    if (from < 0 || from >= to || static_cast<std::uint64_t>(to) > audioBuffer_.size()) return {};
    return std::vector<float>(audioBuffer_.begin() + from, audioBuffer_.begin() + to);
}

bool AudioRecorder::isWarmingUp() const
{
    const std::scoped_lock lock(stateLock_);
    return isWarmingUp_;
}

void AudioRecorder::setDelegate(std::weak_ptr<AudioRecorderDelegate> delegate)
{
    const std::scoped_lock lock(stateLock_);
    delegate_ = std::move(delegate);
}

void AudioRecorder::setOnAudioLevel(AudioLevelHandler handler)
{
    const std::scoped_lock lock(stateLock_);
    onAudioLevel_ = std::move(handler);
}

void AudioRecorder::setOnAudioBatch(AudioBatchHandler handler)
{
    const std::scoped_lock lock(stateLock_);
    onAudioBatch_ = std::move(handler);
}

void AudioRecorder::setOnWarmupReady(WarmupReadyHandler handler)
{
    const std::scoped_lock lock(stateLock_);
    onWarmupReady_ = std::move(handler);
}

void AudioRecorder::setOnAudioInterruption(InterruptionHandler handler)
{
    const std::scoped_lock lock(stateLock_);
    onAudioInterruption_ = std::move(handler);
}

// MARK: The tap

void AudioRecorder::processTapBuffer(const AVAudioPCMBuffer& buffer)
{
    TapView view = readTapView();
    if (view.logFirstBuffer) {
        recorderAudioLog().notice("[Dictation-Start] firstBuffer frames=%{public}ld +%{public}sms",
                                  buffer.frameLength(), startElapsedMs());
    }
    if (!view.collecting && !view.warming) return;

    const std::uint32_t frames = buffer.frameLength();
    const RawMeasure raw = frames > 0 ? measureFirstChannel(buffer) : RawMeasure{};
    if (view.collecting) {
        const std::scoped_lock lock(bufferLock_);
        ++diagRawBufferCount_;
        diagRawFrameTotal_ += frames;
        diagRawSumSq_ += raw.sumOfSquares;
        if (frames > 0) {
            diagRawPeakRMS_ = std::max(diagRawPeakRMS_, static_cast<float>(std::sqrt(raw.sumOfSquares / frames)));
        }
    }
    if (view.warming) {
        std::optional<WarmupOutcome> outcome = passWarmupGate(raw.peak);
        if (!outcome) return;
        postToMain([outcome = std::move(*outcome), peak = raw.peak](AudioRecorder&) {
            print("[audio] warmup READY timedOut=%s elapsed=%ldms discardedBuffers=%d peakMag=%f",
                  boolText(outcome.timedOut), outcome.elapsedMs, outcome.discardedBuffers, peak);
            if (outcome.onWarmupReady) outcome.onWarmupReady(outcome.timedOut);
        });
    }

    if (!view.converter) return;
    const std::optional<std::vector<float>> samples = view.converter->convert(buffer);
    if (!samples || samples->empty()) return;
    std::size_t total = 0;
    {
        const std::scoped_lock lock(bufferLock_);
        audioBuffer_.insert(audioBuffer_.end(), samples->begin(), samples->end());
        total = audioBuffer_.size();
    }

    double sumOfSquares = 0;
    for (const float s : *samples) sumOfSquares += static_cast<double>(s) * s;
    const auto rms = static_cast<float>(std::sqrt(sumOfSquares / static_cast<double>(samples->size())));
    const float level = std::min(10.0f * rms, 1.0f);
    if (view.onAudioLevel) view.onAudioLevel(level);
    if (view.delegate) {
        std::weak_ptr<AudioRecorderDelegate> delegate = view.delegate;
        postToMain([delegate, level](AudioRecorder& self) {
            if (const auto strong = delegate.lock()) strong->audioRecorderDidUpdateLevel(self, level);
        });
    }
    if (view.onAudioBatch) view.onAudioBatch(rms, samples->size(), total - samples->size());
}

AudioRecorder::TapView AudioRecorder::readTapView()
{
    const std::scoped_lock lock(stateLock_);
    TapView view{.collecting = isCollecting_,
                 .warming = isWarming_,
                 .logFirstBuffer = !firstBufferLoggedThisSession_,
                 .onAudioLevel = onAudioLevel_,
                 .onAudioBatch = onAudioBatch_,
                 .delegate = delegate_.lock(),
                 .converter = currentConverter_};
    firstBufferLoggedThisSession_ = true;
    return view;
}

std::optional<AudioRecorder::WarmupOutcome> AudioRecorder::passWarmupGate(float peak)
{
    const std::scoped_lock lock(stateLock_);
    if (!isWarming_) return std::nullopt;
    const std::int64_t elapsed = wallMillis() - warmupStartMs_;
    const bool signal = elapsed >= warmupMin.count() && peak > warmupSignalEpsilon;
    const bool timedOut = elapsed >= warmupTimeout.count();
    if (signal) {
        ++warmupConsecutiveNonzero_;
        if (warmupConsecutiveNonzero_ < warmupConsecutiveRequired) return std::nullopt;
    } else {
        warmupConsecutiveNonzero_ = 0;
        ++warmupBuffersDiscarded_;
        if (!timedOut) return std::nullopt;
    }
    isWarming_ = false;
    isWarmingUp_ = false;
    isCollecting_ = true;
    return WarmupOutcome{.timedOut = timedOut,
                         .elapsedMs = elapsed,
                         .discardedBuffers = warmupBuffersDiscarded_,
                         .onWarmupReady = onWarmupReady_};
}

// MARK: Configuration changes

void AudioRecorder::handleConfigurationChange()
{
    if (configChangeInFlight_) {
        recorderInterruptLog().notice("configurationChange — skipped (in-flight)");
        return;
    }
    if (router_.rerouteInduced()) {
        recorderInterruptLog().notice("configurationChange — skipped (btRerouteInduced)");
        router_.clearRerouteInduced();
        return;
    }
    if (!isSessionConfigured_) return;
    configChangeInFlight_ = true;
    const FlagReset inFlight(configChangeInFlight_);
    bool collecting = false;
    {
        const std::scoped_lock lock(stateLock_);
        collecting = isCollecting_;
    }
    recorderInterruptLog().notice("configurationChange — engineWasRunning=%{bool}d collecting=%{bool}d %{public}s",
                                  engine_->isRunning(), collecting, "");
    try {
        repairPipeline(RouteFrom::currentInput, "configurationChange");
        recorderInterruptLog().notice("configurationChange recovered engineRunning=%{bool}d %{public}s",
                                      isEngineRunning_, "");
    } catch (const AudioRecorderError& error) {
        isEngineRunning_ = false;
        if (error.kind() == AudioRecorderError::Kind::invalidInputFormat) {
            recorderInterruptLog().error("E-1515 invalidInputFormat on configChange — scheduling retry");
            configurationRetry_ =
                clock_.scheduleAfter(configurationRetryDelay, mainExecutor_, [this] { retryAfterInvalidFormat(); });
        } else if (error.kind() == AudioRecorderError::Kind::tapInstallFailed) {
            recorderInterruptLog().error(
                "E-1535 tapInstallFailed on configChange (reason: %{public}s) — scheduling retry", error.reason());
            configurationRetry_ =
                clock_.scheduleAfter(configurationRetryDelay, mainExecutor_, [this] { retryAfterTapInstallFailure(); });
        } else {
            recorderInterruptLog().error("configurationChange recovery failed: %{public}s %{public}s", error.what(),
                                         "");
        }
    } catch (const std::exception& error) {
        isEngineRunning_ = false;
        recorderInterruptLog().error("configurationChange recovery failed: %{public}s %{public}s", error.what(), "");
    }
}

void AudioRecorder::repairPipeline(RouteFrom routeFrom, const std::string& source)
{
    engine_->stop();
    router_.rerouteInputToBuiltInIfBluetooth(routeFrom == RouteFrom::currentInput ? router_.currentInputDevice()
                                                                                  : router_.systemDefaultInputDevice());
    installInputPipeline();
    startEngineWithRetry(source);
    isEngineRunning_ = engine_->isRunning();
}

void AudioRecorder::retryAfterTapInstallFailure()
{
    if (!isSessionConfigured_) return;
    recorderInterruptLog().notice("E-1535 retry — attempting tap reinstall");
    try {
        engine_->stop();
        installInputPipeline();
        startEngineWithRetry("configurationChange.tapRetry");
        isEngineRunning_ = engine_->isRunning();
        recorderInterruptLog().notice("E-1535 retry recovered engineRunning=%{bool}d", isEngineRunning_);
    } catch (const std::exception& error) {
        isEngineRunning_ = false;
        recorderInterruptLog().error("E-1535 retry failed: %{public}s — will recover on next foreground/probe",
                                     error.what());
    }
}

void AudioRecorder::retryAfterInvalidFormat()
{
    if (!isSessionConfigured_) return;
    recorderInterruptLog().notice("E-1515 invalidInputFormat retry — attempting reinstall");
    try {
        repairPipeline(RouteFrom::systemDefault, "configurationChange.invalidFmtRetry");
        recorderInterruptLog().notice("E-1515 invalidInputFormat retry recovered engineRunning=%{bool}d",
                                      isEngineRunning_);
    } catch (const std::exception& error) {
        isEngineRunning_ = false;
        recorderInterruptLog().error(
            "E-1515 invalidInputFormat retry failed: %{public}s — will recover on next foreground/probe", error.what());
    }
}

// MARK: Operations without a caller in the app

void AudioRecorder::deactivateEngine()
{
    if (!isEngineRunning_) return;
    {
        const std::scoped_lock lock(stateLock_);
        isCollecting_ = false;
    }
    isRecording_ = false;
    engine_->removeTap(AudioInputEngine::inputBus);
    isSessionConfigured_ = false;
    engine_->stop();
    isEngineRunning_ = false;
    recorderAudioLog().notice("engine deactivated");
}

AudioRecorder::EngineHealthProbe AudioRecorder::probeAndRecoverIfBroken(bool forceRecovery)
{
    const auto formatStale = [this] {
        const std::optional<AVAudioFormat> live = engine_->inputFormat(AudioInputEngine::inputBus);
        return currentInputFormat_ && live &&
               (live->sampleRate() != currentInputFormat_->sampleRate() ||
                live->channelCount() != currentInputFormat_->channelCount());
    };
    EngineHealthProbe probe;
    probe.beforeFlag = isEngineRunning_;
    probe.beforeAVRunning = engine_->isRunning();
    probe.beforeFormatStale = formatStale();
    probe.wasHealthy = probe.beforeFlag && probe.beforeAVRunning && !probe.beforeFormatStale;
    if (probe.wasHealthy && !forceRecovery) {
        probe.recoverySucceeded = true;
        probe.afterFlag = probe.beforeFlag;
        probe.afterAVRunning = probe.beforeAVRunning;
        return probe;
    }
    if (isEngineRunning_ || isSessionConfigured_) deactivateEngine();
    try {
        activateEngine();
    } catch (...) {
        probe.error = std::current_exception();
    }
    probe.recoveryAttempted = true;
    probe.afterFlag = isEngineRunning_;
    probe.afterAVRunning = engine_->isRunning();
    probe.afterFormatStale = formatStale();
    probe.recoverySucceeded = probe.afterFlag && probe.afterAVRunning && !probe.afterFormatStale;
    return probe;
}

// MARK: Helpers

std::string AudioRecorder::startElapsedMs() const
{
    const std::int64_t start = recordingStartNanos_.load();
    if (start == noRecordingStart) return "?";
    const std::chrono::duration<double, std::milli> elapsed =
        clock_.now().time_since_epoch() - platform::Clock::Duration(start);
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f", elapsed.count());
    return text.data();
}

std::int64_t AudioRecorder::wallMillis() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wallNow().time_since_epoch()).count();
}

void AudioRecorder::postToMain(std::function<void(AudioRecorder&)> work)
{
    mainExecutor_.post([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) work(*self);
    });
}

} // namespace tarnwell
