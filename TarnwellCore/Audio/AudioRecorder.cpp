/*
 * Captures microphone audio through three parts that meet at two locks. Start and repair
 * coroutines rebuild the tap with its converter and start the engine; while a recording or warm-up
 * is on, the tap measures buffers, gates them, converts them and appends to audioBuffer_; stopping
 * closes the flags and takes that buffer away. Flags, converter and callbacks sit under
 * stateLock_, samples and diagnostics under bufferLock_, and callbacks run with neither held.
 * isSessionConfigured_ decides whether a start goes through activateEngine or
 * reinstallForRecording, and isStarting_ holds configuration repairs back until the start has
 * ended.
 */
#include "TarnwellCore/Audio/AudioRecorder.hpp"

#include "Platform/Runtime/Continuation.hpp"
#include "Platform/Runtime/RunBlocking.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellCore/Audio/AudioRecorderError.hpp"
#include "TarnwellCore/Audio/RecorderLogs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace tarnwell {

using platform::AudioDeviceID;
using platform::AudioEngineError;
using platform::AudioInputEngine;
using platform::AVAudioCommonFormat;
using platform::AVAudioFormat;
using platform::AVAudioPCMBuffer;

namespace {

// Log text only: 48000 Hz with two channels gives "48000.0/2ch", and a missing format gives "nil".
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

// A buffer with neither float nor 16-bit data, or with no frames, yields zeros, which the warm-up
// gate takes for silence.
RawMeasure measureFirstChannel(const AVAudioPCMBuffer& buffer)
{
    RawMeasure measure;
    const std::uint32_t frames = buffer.frameLength();
    const std::uint32_t stride = buffer.stride();
    const auto add = [&](float x) {
        // Widened to double before multiplying, so the small squares of quiet samples are not
        // rounded away in a long sum.
        measure.sumOfSquares += static_cast<double>(x) * x;
        measure.peak = std::max(measure.peak, std::fabs(x));
    };
    if (buffer.hasFloatChannelData()) {
        const auto samples = buffer.floatChannelData(0);
        // The stride steps over the other channels of interleaved data: with a stride of 2 the
        // samples read are 0, 2, 4 and so on. The index is widened first so the product cannot
        // wrap at 32 bits.
        for (std::uint32_t f = 0; f < frames; ++f) add(samples[static_cast<std::size_t>(f) * stride]);
    } else if (buffer.hasInt16ChannelData()) {
        const auto samples = const_cast<AVAudioPCMBuffer&>(buffer).int16ChannelData(0);
        // Dividing by 32768 puts integer samples on the float scale: 16384 becomes 0.5 and -32768
        // becomes -1.0, so both formats meet the same warm-up threshold.
        for (std::uint32_t f = 0; f < frames; ++f)
            add(static_cast<float>(samples[static_cast<std::size_t>(f) * stride]) / 32768.0f);
    }
    return measure;
}

// Clears a flag when the scope ends, whichever way it ends.
class FlagReset {
public:
    explicit FlagReset(bool& flag) : flag_(flag) {}
    ~FlagReset() { flag_ = false; }
    // A copy would clear the flag when it died, while the original scope was still running.
    FlagReset(const FlagReset&) = delete;
    FlagReset& operator=(const FlagReset&) = delete;

private:
    bool& flag_;
};

} // namespace

// What one tap call needs, copied under stateLock_ by readTapView so that measuring, converting
// and the callbacks run without the lock. The shared pointers keep the delegate and converter
// alive for that call even if the main thread replaces them meanwhile.
struct AudioRecorder::TapView {
    bool collecting = false;
    bool warming = false;
    bool logFirstBuffer = false;
    AudioLevelHandler onAudioLevel;
    AudioBatchHandler onAudioBatch;
    std::shared_ptr<AudioRecorderDelegate> delegate;
    std::shared_ptr<CaptureConverter> converter;
};

// Marks a start under way for its whole length; on every way out the mark drops and a
// configuration change that came meanwhile is repaired.
class AudioRecorder::StartScope {
public:
    explicit StartScope(AudioRecorder& recorder) : recorder_(recorder) { recorder_.isStarting_ = true; }
    ~StartScope()
    {
        // Dropped before the repair is asked for; otherwise handleConfigurationChange would see a
        // start under way and only set the flag again.
        recorder_.isStarting_ = false;
        // The exchange clears the flag as it reads it, so several changes during one start lead to
        // a single repair.
        if (std::exchange(recorder_.configChangeDuringStart_, false)) recorder_.handleConfigurationChange();
    }
    StartScope(const StartScope&) = delete;
    StartScope& operator=(const StartScope&) = delete;

private:
    AudioRecorder& recorder_;
};

// Filled by passWarmupGate when a buffer opens the gate. It carries its own copy of the handler,
// so the main thread can call it later without stateLock_.
struct AudioRecorder::WarmupOutcome {
    bool timedOut = false;
    std::int64_t elapsedMs = 0;
    int discardedBuffers = 0;
    WarmupReadyHandler onWarmupReady;
};

const std::optional<AVAudioFormat>& AudioRecorder::whisperTargetFormat()
{
    // Built on the first call and shared afterwards; the language makes this initialisation happen
    // once even with several threads.
    static const std::optional<AVAudioFormat> format =
        AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, whisperSampleRate, whisperChannels, false);
    return format;
}

bool AudioRecorder::isAudioContentionError(const std::exception& error)
{
    // The only contention the sound server reports is a busy device (PA_ERR_BUSY), which every
    // engine turns into `cannotStartRecording`.
    const auto* engineError = dynamic_cast<const AudioEngineError*>(&error);
    // Any other exception type fails the cast and counts as no contention.
    return engineError != nullptr && engineError->code() == AudioEngineError::cannotStartRecording;
}

// Registers the observer here and not in the constructor, because a weak pointer to the recorder
// exists only once a shared pointer owns it.
std::shared_ptr<AudioRecorder> AudioRecorder::make(Environment environment)
{
    platform::NotificationCenter& center = environment.notificationCenter;
    platform::Executor& mainExecutor = environment.mainExecutor;
    auto recorder = std::make_shared<AudioRecorder>(Token{}, std::move(environment));
    // The callback holds the recorder weakly, so the registration does not keep it alive.
    std::weak_ptr<AudioRecorder> weak = recorder;
    AudioInputEngine* engine = recorder->engine_.get();
    recorder->configurationChangeObserver_ =
        center.addObserver(std::string(AudioInputEngine::configurationChangeNotification), mainExecutor,
                           [weak, engine](const platform::Notification& notification) {
                               const auto* source = notification.objectAs<AudioInputEngine*>();
                               // The engine pointer is only compared, never followed. Changes
                               // posted by another engine are ignored.
                               if (source == nullptr || *source != engine) return;
                               if (const auto self = weak.lock()) self->handleConfigurationChange();
                           });
    return recorder;
}

// router_ is built from *engine_ and *hardware_, and members are initialised in the order the
// class declares them, so those two must stay declared ahead of router_.
AudioRecorder::AudioRecorder(Token, Environment environment)
    : engine_(std::move(environment.engine)),
      hardware_(std::move(environment.hardware)),
      clock_(environment.clock),
      mainExecutor_(environment.mainExecutor),
      captureExecutor_(environment.captureExecutor),
      router_(*engine_, *hardware_, clock_, mainExecutor_)
{
}

AudioRecorder::~AudioRecorder()
{
    configurationChangeObserver_.remove();
    // The tap calls into this object; once removed it no longer runs.
    engine_->removeTap(AudioInputEngine::inputBus);
    // A recorder destroyed in the middle of a recording has not been through stopRecording, so the
    // reroute is undone here.
    router_.restoreSystemDefaultInputIfNeeded();
}

// MARK: Starting

platform::Task<void> AudioRecorder::startRecording()
{
    // Nothing suspends between this check and the mark set by StartScope, so two starts on the
    // main thread cannot both get past it.
    if (isRecording_ || isStarting_) co_return;
    // The start may wait between attempts; the recorder stays until it ends.
    const std::shared_ptr<AudioRecorder> self = shared_from_this();
    // Declared after self and so destroyed before it: the repair it may launch calls
    // shared_from_this, which needs a living owner.
    const StartScope starting(*this);
    recordingStartNanos_ = clock_.now().time_since_epoch().count();
    {
        const std::scoped_lock lock(stateLock_);
        // Lets the next tap buffer log how long this start took to deliver audio.
        firstBufferLoggedThisSession_ = false;
    }
    // True after an earlier activation, even one that failed, so such a start takes the full
    // reinstall. False on the first start and after deactivateEngine.
    if (isSessionConfigured_) {
        try {
            co_await reinstallForRecording();
        } catch (...) {
            // A gate left closed would collect into an idle recorder once the engine came back.
            clearWarmup();
            throw;
        }
    }
    // Skipped after a reinstall, which leaves isSessionConfigured_ true.
    if (!isEngineRunning_ && !isSessionConfigured_) co_await activateEngine();
    {
        const std::scoped_lock lock(bufferLock_);
        // Also discards samples appended by a tap call that had read its view before the last stop
        // closed the flags but finished after the buffer was taken.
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
        // Without a warm-up collection opens at once. With one it stays closed until
        // passWarmupGate or the timer opens it.
        if (!warming) isCollecting_ = true;
    }
    isRecording_ = true;
    // The gate in the tap is checked only when a buffer arrives; the timer opens it even if the
    // device delivers none.
    if (warming) startWarmupTimer();
}

template <class Step>
auto AudioRecorder::offMainThread(Step step)
{
    // The step holds a shared pointer of its own, so the recorder cannot be destroyed while the
    // capture thread is inside the engine.
    return platform::runBlocking(captureExecutor_,
                                 [self = shared_from_this(), step = std::move(step)] { return step(*self); });
}

platform::Task<void> AudioRecorder::reinstallForRecording()
{
    // Cleared up front, so a rebuild or start that throws leaves the engine reported as down.
    isEngineRunning_ = false;
    auto rebuilding = offMainThread([](AudioRecorder& recorder) { recorder.rebuildPipelineForRecording(); });
    co_await std::move(rebuilding);
    co_await startEngineWithRetry("startRecording.unconditionalReinstall");
    // Asks the engine instead of assuming: a start without an error does not prove that it is
    // still running at this point.
    isEngineRunning_ = engine_->isRunning();
    const std::string now = describeFormat(currentInputFormat_);
    recorderAudioLog().notice("startRec reinstall done: live=%{public}s engineRunning=%{bool}d", now, isEngineRunning_);

    if (!engine_->isRunning()) {
        recorderAudioLog().notice("engine not running at startRecording — quick-restart");
        // A new round with its own full set of attempts; if these fail too, the error leaves
        // startRecording.
        co_await startEngineWithRetry("startRecording.quickRestart");
        isEngineRunning_ = true;
        recorderAudioLog().notice("engine quick-restarted OK");
    }
}

void AudioRecorder::rebuildPipelineForRecording()
{
    // Read before the stop below, so the log shows the state the start found.
    const bool engineWasRunning = engine_->isRunning();
    const std::string cached = describeFormat(currentInputFormat_);
    const std::optional<AVAudioFormat> liveFormat = engine_->inputFormat(AudioInputEngine::inputBus);
    recorderAudioLog().notice("startRec reinstall: cached=%{public}s live=%{public}s engineWasRunning=%{bool}d", cached,
                              describeFormat(liveFormat), engineWasRunning);
    // Each later step would wait for a server that is gone or hung all over again.
    if (!liveFormat) failIfUnreachable("startRec reinstall");

    const AudioDeviceID device = router_.currentInputDevice();
    const InputDeviceDescription description = router_.describe(device);
    recorderAudioLog().notice("inputDevice name=%{public}s transport=%{public}s deviceID=%u", description.name,
                              description.transportLabel, device);
    // Judged on the device in use before the reroute below, so a Bluetooth input arms the gate
    // even when the input is then moved. The gate is closed before the new tap exists, so that
    // tap's first buffer already meets it.
    decideWarmup(description);

    {
        const std::scoped_lock lock(bufferLock_);
        diagRawBufferCount_ = 0;
        diagRawFrameTotal_ = 0;
        diagRawSumSq_ = 0;
        diagRawPeakRMS_ = 0;
    }
    engine_->stop();
    // Must come before the pipeline is installed, which reads the input format and builds the
    // converter from it.
    router_.rerouteInputToBuiltInIfBluetooth(router_.currentInputDevice());

    // Failures are logged where they happen (the pipeline, the start attempts).
    installInputPipeline();
}

void AudioRecorder::decideWarmup(const InputDeviceDescription& device)
{
    // These labels arm the gate; any other transport is collected from the first buffer.
    const bool warm = device.transportLabel == "Bluetooth" || device.transportLabel == "BluetoothLE" ||
                      device.transportLabel == "Aggregate";
    {
        const std::scoped_lock lock(stateLock_);
        // The two flags change together throughout: isWarming_ steers the tap, isWarmingUp_
        // answers isWarmingUp().
        isWarming_ = warm;
        isWarmingUp_ = warm;
        if (warm) {
            // The gate measures its 150 ms minimum and 3000 ms limit from this moment, which lies
            // before the engine start and its possible retries.
            warmupStartMs_ = wallMillis();
            warmupBuffersDiscarded_ = 0;
            warmupConsecutiveNonzero_ = 0;
        }
    }
    if (!warm) return;
    recorderAudioLog().notice("warmup START transport=%{public}s device=%{public}s", device.transportLabel,
                              device.name);
}

void AudioRecorder::clearWarmup()
{
    const std::scoped_lock lock(stateLock_);
    isWarming_ = false;
    isWarmingUp_ = false;
}

platform::Task<void> AudioRecorder::activateEngine()
{
    // Makes repeated calls harmless: a running engine keeps its tap and converter.
    if (isEngineRunning_) co_return;
    const std::shared_ptr<AudioRecorder> self = shared_from_this();
    // Before anything can fail, so that the next start sets everything up again.
    isSessionConfigured_ = true;
    auto settingUp = offMainThread([](AudioRecorder& recorder) {
        recorder.installInputPipeline();
        recorder.engine_->prepare();
    });
    co_await std::move(settingUp);
    co_await startEngineWithRetry("activateEngine");
    // Reached only when the start succeeded; a throw above leaves the flag false while
    // isSessionConfigured_ stays true.
    isEngineRunning_ = true;
    recorderAudioLog().notice("engine activated");
}

void AudioRecorder::installInputPipeline()
{
    // With the old tap gone, no buffer in the old format can arrive while the converter is being
    // replaced.
    engine_->removeTap(AudioInputEngine::inputBus);
    const std::optional<AVAudioFormat> inputFormat = engine_->inputFormat(AudioInputEngine::inputBus);
    if (!inputFormat) {
        // Throws the engine's own error when the sound system is out of reach. scheduleRetryAfter
        // does not retry that type, whereas the invalidInputFormat thrown below gets one retry.
        failIfUnreachable("installInputPipeline");
        recorderAudioLog().error("installInputPipeline: invalid inputFormat (no sample rate or no channels)");
        throw AudioRecorderError::invalidInputFormat();
    }
    const std::optional<AVAudioFormat>& target = whisperTargetFormat();
    if (!target) {
        recorderAudioLog().error("installInputPipeline: the 16 kHz target format cannot be made");
        throw AudioRecorderError::formatCreationFailed();
    }
    // A new converter for each install, made from the live input format, so it matches the buffers
    // the new tap will deliver.
    std::shared_ptr<CaptureConverter> converter = CaptureConverter::make(*inputFormat, *target);
    if (!converter) {
        recorderAudioLog().error("installInputPipeline: no converter from %{public}s", inputFormat->description());
        throw AudioRecorderError::converterCreationFailed();
    }
    {
        // The tap thread copies currentConverter_ under this lock. A call that already copied the
        // old converter keeps it alive until it is done.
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
        // By now the new format and converter are stored but no tap feeds them; scheduleRetryAfter
        // gives this failure one retry.
        recorderAudioLog().error("E-1535 installTap failed: %{public}s", error->what());
        throw AudioRecorderError::tapInstallFailed(error->what());
    }
}

void AudioRecorder::failIfUnreachable(const char* step)
{
    // No sound system at all, or one that does not answer, is not a device mid-switch: its own
    // error says so.
    if (std::optional<AudioEngineError> unreachable = engine_->inputError(AudioInputEngine::inputBus)) {
        recorderAudioLog().error("%{public}s: input unreachable: %{public}s", step, unreachable->what());
        throw *unreachable;
    }
}

// Runs up to three attempts with a 500 ms pause after the first and the second, so total failure
// costs 1 s of pauses plus the attempts. The source text is taken by value because it has to
// outlive the caller's argument across the suspensions.
platform::Task<void> AudioRecorder::startEngineWithRetry(std::string source)
{
    for (int attempt = 1;; ++attempt) {
        recorderAudioLog().notice(
            "[Dictation-Start] engine:start:begin source=%{public}s attempt=%{public}ld +%{public}sms", source, attempt,
            startElapsedMs());
        // Each attempt runs on the capture executor, since a hung sound server can hold the call
        // for seconds.
        auto starting = offMainThread([](AudioRecorder& recorder) { return recorder.engine_->start(); });
        const std::optional<AudioEngineError> error = co_await std::move(starting);
        if (!error) {
            recorderAudioLog().notice(
                "[Dictation-Start] engine:start:ok source=%{public}s attempt=%{public}ld +%{public}sms", source,
                attempt, startElapsedMs());
            co_return;
        }
        // Checked before the pause, so the last failure is thrown at once.
        if (attempt == engineStartAttempts) {
            recorderAudioLog().error("KB-E05 engine.start failed after %ld attempts (source=%{public}s): %{public}s",
                                     attempt, source, error->what());
            // A busy device gets its own error kind, so callers can tell it from other engine
            // failures.
            if (isAudioContentionError(*error)) throw AudioRecorderError::audioContended();
            throw *error;
        }
        recorderAudioLog().error(
            "[Dictation-Start] engine:start:failed source=%{public}s attempt=%{public}ld error=%{public}s +%{public}sms",
            source, attempt, error->what(), startElapsedMs());
        co_await pauseBeforeRetry();
    }
}

platform::Task<void> AudioRecorder::pauseBeforeRetry()
{
    // On the recorder's clock, resuming on the awaiting task's executor; the thread stays free.
    platform::TimerHandle timer;
    // The timer lives in the coroutine's frame, so the captured reference stays valid, and the
    // handle stays held, while the task is suspended.
    auto arm = [this, &timer](platform::Continuation<void> next) {
        timer = clock_.scheduleAfter(engineStartRetryPause, mainExecutor_, [next] { next.resume(); });
    };
    co_await platform::withContinuation<void>(std::move(arm));
}

void AudioRecorder::startWarmupTimer()
{
    // The handle is kept so that stopRecording can cancel the timer. Its 3000 ms run from here,
    // after the engine start, while the gate's own limit runs from decideWarmup.
    warmupTimeoutTask_ = clock_.scheduleAfter(warmupTimeout, mainExecutor_, [this] { warmupTimerFired(); });
}

void AudioRecorder::warmupTimerFired()
{
    WarmupReadyHandler onWarmupReady;
    {
        const std::scoped_lock lock(stateLock_);
        // A buffer has already opened the gate, or the recording was stopped. Both openers test
        // and clear isWarming_ under the same lock, so only one of them reports readiness.
        if (!isWarming_) return;
        isWarming_ = false;
        isWarmingUp_ = false;
        isCollecting_ = true;
        // Copied here and called after the lock is released: a handler that calls isWarmingUp() or
        // a setter would otherwise deadlock, as the mutex is not recursive.
        onWarmupReady = onWarmupReady_;
    }
    recorderAudioLog().notice("warmup TIMEOUT after %ldms — forcing collect", static_cast<long>(warmupTimeout.count()));
    if (onWarmupReady) onWarmupReady(true);
}

// MARK: Stopping and reading

std::vector<float> AudioRecorder::stopRecording()
{
    if (!isRecording_) return {};
    {
        // Closed before the samples are taken, so tap calls that read their view from now on drop
        // their buffers.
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
        // The swap takes the recording without copying it, so the tap thread waits for the lock
        // only briefly, and it leaves audioBuffer_ empty.
        samples.swap(audioBuffer_);
    }
    // 48000 samples at 16 kHz are logged as 3.00 seconds.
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
        // Weighted by frames, not an average of the buffers' own values: a square sum of 4 over
        // 400 frames gives 0.1. The test avoids dividing zero by zero when no buffer came in.
        // Frames are counted as delivered, before conversion.
        if (buffers >= 1 && frames >= 1) meanRMS = std::sqrt(diagRawSumSq_ / static_cast<double>(frames));
        peakRMS = diagRawPeakRMS_;
    }
    recorderAudioLog().notice("rawBuffer summary: buffers=%ld frames=%ld meanRMS=%.*f peakRMS=%.*f", buffers, frames, 7,
                              meanRMS, 7, peakRMS);
    return samples;
}

std::vector<float> AudioRecorder::snapshotSamples(std::int64_t from, std::int64_t to) const
{
    const std::scoped_lock lock(bufferLock_);
    // The first two tests leave `to` above zero, so the cast to unsigned is exact. With 100
    // samples held, 0 to 100 returns them all, while 50 to 101 returns nothing rather than a
    // shortened range.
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
    // The tap thread reads the delegate and handlers under this lock, so each setter takes it as
    // well.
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
    // One view serves the whole call, so the buffer is treated consistently even if the main
    // thread changes the flags halfway.
    TapView view = readTapView();
    if (view.logFirstBuffer) {
        recorderAudioLog().notice("[Dictation-Start] firstBuffer frames=%{public}ld +%{public}sms",
                                  buffer.frameLength(), startElapsedMs());
    }
    // The engine keeps running between recordings; idle buffers end here, before any measuring or
    // converting.
    if (!view.collecting && !view.warming) return;

    const std::uint32_t frames = buffer.frameLength();
    // Measured on the raw input, as the gate needs the peak before anything is converted.
    const RawMeasure raw = frames > 0 ? measureFirstChannel(buffer) : RawMeasure{};
    if (view.collecting) {
        const std::scoped_lock lock(bufferLock_);
        ++diagRawBufferCount_;
        diagRawFrameTotal_ += frames;
        diagRawSumSq_ += raw.sumOfSquares;
        if (frames > 0) {
            // The loudest single buffer by RMS, not the highest sample. The frame check above
            // prevents a division by zero.
            diagRawPeakRMS_ = std::max(diagRawPeakRMS_, static_cast<float>(std::sqrt(raw.sumOfSquares / frames)));
        }
    }
    if (view.warming) {
        // Empty while the gate stays closed, and also when the main thread opened or cancelled it
        // after the view was taken; either way this buffer is dropped.
        std::optional<WarmupOutcome> outcome = passWarmupGate(raw.peak);
        if (!outcome) return;
        // Only the notice goes to the main thread. This call carries on below, so the buffer that
        // opened the gate becomes the start of the recording.
        postToMain([outcome = std::move(*outcome), peak = raw.peak](AudioRecorder&) {
            recorderAudioLog().notice("warmup READY timedOut=%{bool}d elapsed=%ldms discardedBuffers=%d peakMag=%f",
                                      outcome.timedOut, outcome.elapsedMs, outcome.discardedBuffers, peak);
            if (outcome.onWarmupReady) outcome.onWarmupReady(outcome.timedOut);
        });
    }

    if (!view.converter) return;
    const std::optional<std::vector<float>> samples = view.converter->convert(buffer);
    // With no converted output, nothing is appended and no level or batch is reported.
    if (!samples || samples->empty()) return;
    std::size_t total = 0;
    {
        const std::scoped_lock lock(bufferLock_);
        audioBuffer_.insert(audioBuffer_.end(), samples->begin(), samples->end());
        // Read under the same lock as the append, so the offset reported below matches where this
        // batch landed.
        total = audioBuffer_.size();
    }

    double sumOfSquares = 0;
    for (const float s : *samples) sumOfSquares += static_cast<double>(s) * s;
    // Taken from the converted samples, unlike the raw measure used for the gate and the
    // diagnostics.
    const auto rms = static_cast<float>(std::sqrt(sumOfSquares / static_cast<double>(samples->size())));
    // Scaled for display and capped: an RMS of 0.05 gives 0.5, and 0.1 or more gives 1.
    const float level = std::min(10.0f * rms, 1.0f);
    if (view.onAudioLevel) view.onAudioLevel(level);
    if (view.delegate) {
        // Held weakly while queued, so a pending level update neither keeps the delegate alive nor
        // reaches one that is gone.
        std::weak_ptr<AudioRecorderDelegate> delegate = view.delegate;
        postToMain([delegate, level](AudioRecorder& self) {
            if (const auto strong = delegate.lock()) strong->audioRecorderDidUpdateLevel(self, level);
        });
    }
    // The offset is the recording's length before this batch: 1600 samples held plus 400 new ones
    // make a total of 2000 and an offset of 1600.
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
    // Set under the same lock that read it, so one buffer per start logs itself as the first.
    firstBufferLoggedThisSession_ = true;
    return view;
}

std::optional<AudioRecorder::WarmupOutcome> AudioRecorder::passWarmupGate(float peak)
{
    const std::scoped_lock lock(stateLock_);
    // Tested again because the lock was released after readTapView, and the timer or a stop may
    // have cleared the flag since.
    if (!isWarming_) return std::nullopt;
    const std::int64_t elapsed = wallMillis() - warmupStartMs_;
    // Both conditions must hold. A peak of 0.2 at 100 ms is still discarded as too early; the same
    // peak at 160 ms counts as signal.
    const bool signal = elapsed >= warmupMin.count() && peak > warmupSignalEpsilon;
    const bool timedOut = elapsed >= warmupTimeout.count();
    if (signal) {
        ++warmupConsecutiveNonzero_;
        // With one buffer required this never holds signal back. A higher requirement would need
        // an unbroken run, since a buffer without signal resets the count.
        if (warmupConsecutiveNonzero_ < warmupConsecutiveRequired) return std::nullopt;
    } else {
        warmupConsecutiveNonzero_ = 0;
        ++warmupBuffersDiscarded_;
        // Silence keeps the gate closed until the limit: a silent buffer at 2900 ms is dropped,
        // one at 3000 ms opens it with timedOut set.
        if (!timedOut) return std::nullopt;
    }
    isWarming_ = false;
    isWarmingUp_ = false;
    // Opened in the same locked step that ends the warm-up, so no later tap call finds both flags
    // off and drops its buffer.
    isCollecting_ = true;
    return WarmupOutcome{.timedOut = timedOut,
                         .elapsedMs = elapsed,
                         .discardedBuffers = warmupBuffersDiscarded_,
                         .onWarmupReady = onWarmupReady_};
}

// MARK: Configuration changes

void AudioRecorder::handleConfigurationChange()
{
    if (isStarting_) {
        // The start's steps touch the engine and the router off this thread; it repairs after.
        configChangeDuringStart_ = true;
        return;
    }
    // A repair stops and restarts the engine itself, which can post further changes; without this
    // test they could set off repair after repair.
    if (configChangeInFlight_) {
        recorderInterruptLog().notice("configurationChange — skipped (in-flight)");
        return;
    }
    if (router_.rerouteInduced()) {
        recorderInterruptLog().notice("configurationChange — skipped (btRerouteInduced)");
        // The mark excuses one change only; the next is handled normally.
        router_.clearRerouteInduced();
        return;
    }
    // Capture was never set up or has been deactivated, so there is no pipeline to repair.
    if (!isSessionConfigured_) return;
    // Set before the repair's task runs: every change until it has ended is taken as its own.
    configChangeInFlight_ = true;
    // The shared pointer passed in lives in the coroutine's frame and keeps the recorder until the
    // repair ends.
    platform::spawn(mainExecutor_, repairAfterConfigurationChange(shared_from_this()), clock_);
}

platform::Task<void> AudioRecorder::repairAfterConfigurationChange(std::shared_ptr<AudioRecorder> /*self*/)
{
    // Lives in the coroutine's frame, so the flag stays set across the pauses between start
    // attempts and clears on success and failure alike.
    const FlagReset inFlight(configChangeInFlight_);
    bool collecting = false;
    {
        const std::scoped_lock lock(stateLock_);
        collecting = isCollecting_;
    }
    recorderInterruptLog().notice("configurationChange — engineWasRunning=%{bool}d collecting=%{bool}d",
                                  engine_->isRunning(), collecting);
    try {
        co_await repairPipeline(RouteFrom::currentInput, "configurationChange");
        recorderInterruptLog().notice("configurationChange recovered engineRunning=%{bool}d", isEngineRunning_);
    } catch (const std::exception& error) {
        // Cleared before a retry is considered, so the engine counts as down until a retry or a
        // new start succeeds.
        isEngineRunning_ = false;
        if (!scheduleRetryAfter(error)) {
            recorderInterruptLog().error("configurationChange recovery failed — waiting for the next start");
        }
    }
}

bool AudioRecorder::scheduleRetryAfter(const std::exception& failure)
{
    const auto* error = dynamic_cast<const AudioRecorderError*>(&failure);
    // Engine errors, such as an unreachable sound system, are not of this type and get no retry.
    if (error == nullptr) return false;
    using Retry = platform::Task<void> (AudioRecorder::*)(std::shared_ptr<AudioRecorder>);
    const auto retryLater = [this](Retry retry) {
        // Runs the chosen retry once, 100 ms later. The retries catch their own failures and
        // schedule nothing more, so a lasting fault ends in waiting for the next start.
        configurationRetry_ = clock_.scheduleAfter(configurationRetryDelay, mainExecutor_, [this, retry] {
            platform::spawn(mainExecutor_, (this->*retry)(shared_from_this()), clock_);
        });
    };
    switch (error->kind()) {
    case AudioRecorderError::Kind::invalidInputFormat:
        recorderInterruptLog().error("E-1515 invalidInputFormat on configChange — scheduling retry");
        // This retry chooses its route again from the system default input, as the current input
        // had no usable format.
        retryLater(&AudioRecorder::retryAfterInvalidFormat);
        return true;
    case AudioRecorderError::Kind::tapInstallFailed:
        recorderInterruptLog().error("E-1535 tapInstallFailed on configChange (reason: %{public}s) — scheduling retry",
                                     error->reason());
        // The format was readable here, so this retry leaves the route alone and only reinstalls
        // the tap and starts the engine.
        retryLater(&AudioRecorder::retryAfterTapInstallFailure);
        return true;
    default:
        return false;
    }
}

// The order matters: the engine stops before the route changes, and the route is settled before
// the pipeline reads the input format. Failures pass to the caller, which clears isEngineRunning_.
platform::Task<void> AudioRecorder::repairPipeline(RouteFrom routeFrom, std::string source)
{
    engine_->stop();
    router_.rerouteInputToBuiltInIfBluetooth(routeFrom == RouteFrom::currentInput ? router_.currentInputDevice()
                                                                                  : router_.systemDefaultInputDevice());
    installInputPipeline();
    co_await startEngineWithRetry(std::move(source));
    isEngineRunning_ = engine_->isRunning();
}

platform::Task<void> AudioRecorder::retryAfterTapInstallFailure(std::shared_ptr<AudioRecorder> /*self*/)
{
    // A start under way sets capture up itself.
    if (!isSessionConfigured_ || isStarting_) co_return;
    recorderInterruptLog().notice("E-1535 retry — attempting tap reinstall");
    try {
        // The failed repair may have stopped at any step, so the engine is stopped again before
        // the tap is replaced.
        engine_->stop();
        installInputPipeline();
        co_await startEngineWithRetry("configurationChange.tapRetry");
        isEngineRunning_ = engine_->isRunning();
        recorderInterruptLog().notice("E-1535 retry recovered engineRunning=%{bool}d", isEngineRunning_);
    } catch (const std::exception&) {
        isEngineRunning_ = false;
        recorderInterruptLog().error("E-1535 retry failed — waiting for the next start");
    }
}

platform::Task<void> AudioRecorder::retryAfterInvalidFormat(std::shared_ptr<AudioRecorder> /*self*/)
{
    // In the 100 ms since scheduling, the engine may have been deactivated, or a start may have
    // begun that rebuilds the pipeline itself.
    if (!isSessionConfigured_ || isStarting_) co_return;
    recorderInterruptLog().notice("E-1515 invalidInputFormat retry — attempting reinstall");
    try {
        co_await repairPipeline(RouteFrom::systemDefault, "configurationChange.invalidFmtRetry");
        recorderInterruptLog().notice("E-1515 invalidInputFormat retry recovered engineRunning=%{bool}d",
                                      isEngineRunning_);
    } catch (const std::exception&) {
        isEngineRunning_ = false;
        recorderInterruptLog().error("E-1515 invalidInputFormat retry failed — waiting for the next start");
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
    // Sends the next start through activateEngine instead of a reinstall, and makes configuration
    // changes be ignored until then.
    isSessionConfigured_ = false;
    engine_->stop();
    isEngineRunning_ = false;
    recorderAudioLog().notice("engine deactivated");
}

platform::Task<AudioRecorder::EngineHealthProbe> AudioRecorder::probeAndRecoverIfBroken(bool forceRecovery)
{
    // Compares the live input with the format the converter was built for: 48000 Hz installed and
    // 44100 Hz live is stale. If either is missing the answer is false, not stale.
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
    // The recorder's flag and the engine's own state are both needed, as the engine can stop
    // without the flag being updated.
    probe.wasHealthy = probe.beforeFlag && probe.beforeAVRunning && !probe.beforeFormatStale;
    if (probe.wasHealthy && !forceRecovery) {
        // A healthy engine counts as success with recoveryAttempted left false, which tells it
        // apart from an actual rebuild.
        probe.recoverySucceeded = true;
        probe.afterFlag = probe.beforeFlag;
        probe.afterAVRunning = probe.beforeAVRunning;
        co_return probe;
    }
    if (isEngineRunning_ || isSessionConfigured_) deactivateEngine();
    try {
        co_await activateEngine();
    } catch (...) {
        // Kept rather than thrown, so the fields describing the state afterwards are filled in
        // even when the rebuild fails.
        probe.error = std::current_exception();
    }
    probe.recoveryAttempted = true;
    probe.afterFlag = isEngineRunning_;
    probe.afterAVRunning = engine_->isRunning();
    probe.afterFormatStale = formatStale();
    // Decided by the state found afterwards, not by the mere absence of an exception.
    probe.recoverySucceeded = probe.afterFlag && probe.afterAVRunning && !probe.afterFormatStale;
    co_return probe;
}

// MARK: Helpers

std::string AudioRecorder::startElapsedMs() const
{
    // Loaded once from an atomic, because the tap's thread calls this while the main thread may be
    // storing a new start time.
    const std::int64_t start = recordingStartNanos_.load();
    // No start has been made yet, so there is nothing to measure from.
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
    // Work still queued when the recorder goes is dropped, and the locked pointer keeps the
    // recorder while work runs. weak_from_this does not throw once the last owner is gone, which
    // matters for a tap call that overlaps destruction.
    mainExecutor_.post([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) work(*self);
    });
}

} // namespace tarnwell
