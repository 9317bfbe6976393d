#pragma once

#include "Platform/Audio/AVAudioFormat.hpp"
#include "Platform/Audio/AVAudioPCMBuffer.hpp"
#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Audio/AudioInputEngine.hpp"
#include "Platform/Audio/SpeechSampleRate.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TimerHandle.hpp"
#include "TarnwellCore/Audio/AudioRecorderDelegate.hpp"
#include "TarnwellCore/Audio/CaptureConverter.hpp"
#include "TarnwellCore/Audio/InputDeviceRouter.hpp"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell {

// Records the microphone as 16 kHz mono float samples. One recorder lives for the whole run: its
// engine is started once and kept running between recordings (the tap drops buffers while idle);
// every later start reinstalls the tap with a fresh converter, so a device or format change
// since the last recording never leaves a stale pipeline. Bluetooth and aggregate inputs get a
// warm-up gate that drops the silence they deliver right after start; such inputs are moved to
// the built-in microphone while recording (see InputDeviceRouter). Configuration changes of the
// engine are repaired on the main thread. A failed engine start is tried again after a pause on
// the recorder's clock, without holding the thread.
//
// Threads: start, stop, snapshots, the setters and destruction on the main thread (the
// executor given at creation, which also runs the tasks of starts and repairs); a start's set-up
// and every engine start wait on the sound system on the capture executor, one step at a time, while
// their task waits (a configuration change during a start is repaired once the start has ended);
// the tap runs on the engine's thread and calls `onAudioLevel` and `onAudioBatch` there; the
// delegate and `onWarmupReady` are called on the main thread.
class AudioRecorder : public std::enable_shared_from_this<AudioRecorder> {
    struct Token {};

public:
    static constexpr double whisperSampleRate = platform::speechSampleRate;
    static constexpr std::uint32_t whisperChannels = 1;
    static constexpr std::uint32_t tapFrameCount = 4096;
    static constexpr int engineStartAttempts = 3;
    static constexpr std::chrono::milliseconds engineStartRetryPause{500};
    static constexpr std::chrono::milliseconds configurationRetryDelay{100};
    // A warm-up ends on the first buffer at least `warmupMin` after its start whose peak exceeds
    // `warmupSignalEpsilon`, and at the latest after `warmupTimeout`.
    static constexpr std::chrono::milliseconds warmupMin{150};
    static constexpr std::chrono::milliseconds warmupTimeout{3000};
    static constexpr float warmupSignalEpsilon = 1e-6f;
    static constexpr int warmupConsecutiveRequired = 1;

    struct Environment {
        std::unique_ptr<platform::AudioInputEngine> engine;
        std::shared_ptr<platform::AudioHardware> hardware;
        platform::Clock& clock;
        // The main thread's executor.
        platform::Executor& mainExecutor;
        // Runs the engine's set-up and starts: a hung sound server holds each of them for seconds.
        // The application gives it a thread of its own (SerialExecutor::capture()), so that a press
        // never waits behind other blocking work.
        platform::Executor& captureExecutor;
        // Where the engine posts its configuration changes.
        platform::NotificationCenter& notificationCenter;
    };

    // rms (not scaled), sample count, and the index in the recording of the batch's first sample.
    using AudioBatchHandler = std::function<void(float rms, std::size_t batchSize, std::size_t absoluteOffset)>;
    using AudioLevelHandler = std::function<void(float level)>;
    // Called with true when the warm-up ended by time rather than by signal.
    using WarmupReadyHandler = std::function<void(bool timedOut)>;

    struct InterruptionEvent {
        enum class Kind { began, ended };
        Kind kind = Kind::began;
        bool wasRecording = false;
        unsigned long reasonRaw = 0;
        bool shouldResume = false;
    };
    using InterruptionHandler = std::function<void(const InterruptionEvent&)>;

    struct EngineHealthProbe {
        bool wasHealthy = false;
        bool recoveryAttempted = false;
        bool recoverySucceeded = false;
        bool beforeFlag = false;
        bool beforeAVRunning = false;
        bool beforeFormatStale = false;
        bool afterFlag = false;
        bool afterAVRunning = false;
        bool afterFormatStale = false;
        std::exception_ptr error;
        bool canaryRan = false;
        int canaryBufferCount = 0;
        float canaryMaxAmp = 0;
    };

    // 32-bit float, 16 kHz, mono, non-interleaved; none if it cannot be made.
    static const std::optional<platform::AVAudioFormat>& whisperTargetFormat();
    // Whether `error` is an engine failure because another program holds the input.
    static bool isAudioContentionError(const std::exception& error);

    static std::shared_ptr<AudioRecorder> make(Environment environment);
    AudioRecorder(Token, Environment environment);
    // Undoes a reroute of the input.
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Ends once capture has started (with a warm-up: once the gate is closed). Fails with
    // AudioRecorderError, or the engine's own AudioEngineError after three failed starts; the
    // recorder is then not recording and the next call sets capture up from scratch. Between
    // start attempts it waits 0.5 s on the recorder's clock (twice at most), leaving the main
    // thread free. Does nothing while recording or while another start is under way.
    platform::Task<void> startRecording();
    // The recording, 16 kHz mono; empty when not recording (a start still under way counts as
    // not recording). Undoes a reroute of the input. The engine keeps running.
    std::vector<float> stopRecording();
    // Samples [from, to) of the running recording; empty unless all of them are there.
    std::vector<float> snapshotSamples(std::int64_t from, std::int64_t to) const;
    // True while the warm-up gate of the current recording is closed.
    bool isWarmingUp() const;

    // Set once, before the first recording.
    void setDelegate(std::weak_ptr<AudioRecorderDelegate> delegate);
    void setOnAudioLevel(AudioLevelHandler handler);
    void setOnAudioBatch(AudioBatchHandler handler);
    void setOnWarmupReady(WarmupReadyHandler handler);
    void setOnAudioInterruption(InterruptionHandler handler);

    bool recording() const { return isRecording_; }
    // A start is under way (its steps may be waiting on the sound system).
    bool starting() const { return isStarting_; }
    bool engineActive() const { return isEngineRunning_; }
    bool avEngineIsRunning() const { return engine_->isRunning(); }

    // Sets capture up and starts the engine unless it runs; fails as startRecording.
    platform::Task<void> activateEngine();
    // Stops the engine and removes the tap; the next start sets everything up again.
    void deactivateEngine();
    // Rebuilds the engine when it is down or its format is stale (or always, when forced);
    // never fails, a failure is kept in the result.
    platform::Task<EngineHealthProbe> probeAndRecoverIfBroken(bool forceRecovery);

    const InputDeviceRouter& inputDeviceRouter() const { return router_; }

private:
    struct TapView;
    struct WarmupOutcome;
    class StartScope;

    // Steps of starting. The pipeline's failures are logged where they happen; `source` names
    // the caller in the start lines.
    platform::Task<void> reinstallForRecording();
    // The part of a reinstall that talks to the sound system: describe the input, stop the engine,
    // reroute, install the tap. On the capture executor.
    void rebuildPipelineForRecording();
    // Runs `step(*this)` on the capture executor, keeping the recorder until it ends; resumes on the
    // awaiting task's executor with its result or exception.
    template <class Step>
    auto offMainThread(Step step);
    void decideWarmup(const InputDeviceDescription& device);
    void installInputPipeline();
    // After the input had no format: throws the engine's error when the sound system cannot be
    // reached (`step` names the caller in the log line); returns when the input merely has none.
    void failIfUnreachable(const char* step);
    platform::Task<void> startEngineWithRetry(std::string source);
    platform::Task<void> pauseBeforeRetry();
    void startWarmupTimer();
    void warmupTimerFired();
    void clearWarmup();

    // The tap, on the engine's thread.
    void processTapBuffer(const platform::AVAudioPCMBuffer& buffer);
    TapView readTapView();
    std::optional<WarmupOutcome> passWarmupGate(float peak);
    void deliver(const std::vector<float>& samples, std::size_t total);

    // Configuration changes, on the main thread. The repair and the retries run as tasks of
    // their own that keep the recorder (`self`) until they end; none of them fails.
    void handleConfigurationChange();
    platform::Task<void> repairAfterConfigurationChange(std::shared_ptr<AudioRecorder> self);
    // Schedules the one retry that can cure `failure` (a missing format, a refused tap); false
    // when none can.
    bool scheduleRetryAfter(const std::exception& failure);
    platform::Task<void> retryAfterTapInstallFailure(std::shared_ptr<AudioRecorder> self);
    platform::Task<void> retryAfterInvalidFormat(std::shared_ptr<AudioRecorder> self);
    enum class RouteFrom { currentInput, systemDefault };
    // Stop, reroute from the chosen device, reinstall the tap, start; fails as startRecording.
    platform::Task<void> repairPipeline(RouteFrom routeFrom, std::string source);

    std::string startElapsedMs() const;
    std::int64_t wallMillis() const;
    void postToMain(std::function<void(AudioRecorder&)> work);

    std::unique_ptr<platform::AudioInputEngine> engine_;
    std::shared_ptr<platform::AudioHardware> hardware_;
    platform::Clock& clock_;
    platform::Executor& mainExecutor_;
    platform::Executor& captureExecutor_;
    InputDeviceRouter router_;
    platform::NotificationCenter::Observation configurationChangeObserver_;

    // Main thread only.
    bool isRecording_ = false;
    bool isEngineRunning_ = false;
    bool isSessionConfigured_ = false;
    bool isStarting_ = false;
    // From a configuration change until its repair has ended (pauses included).
    bool configChangeInFlight_ = false;
    // A configuration change came while a start was under way; repaired when the start ends.
    bool configChangeDuringStart_ = false;
    platform::TimerHandle warmupTimeoutTask_;
    platform::TimerHandle configurationRetry_;

    // Monotonic time of the last start (for diagnostics), read by the tap too.
    static constexpr std::int64_t noRecordingStart = INT64_MIN;
    std::atomic<std::int64_t> recordingStartNanos_{noRecordingStart};

    // Guards the recording and the raw-buffer diagnostics.
    mutable std::mutex bufferLock_;
    std::vector<float> audioBuffer_;
    std::int64_t diagRawBufferCount_ = 0;
    std::int64_t diagRawFrameTotal_ = 0;
    double diagRawSumSq_ = 0;
    float diagRawPeakRMS_ = 0;

    // Guards collection, the warm-up and the tap's view of callbacks and converter. Never held
    // together with bufferLock_.
    mutable std::mutex stateLock_;
    bool isCollecting_ = false;
    bool isWarming_ = false;
    bool isWarmingUp_ = false;
    std::int64_t warmupStartMs_ = 0;
    int warmupBuffersDiscarded_ = 0;
    int warmupConsecutiveNonzero_ = 0;
    bool firstBufferLoggedThisSession_ = false;
    std::optional<platform::AVAudioFormat> currentInputFormat_;
    std::shared_ptr<CaptureConverter> currentConverter_;
    std::weak_ptr<AudioRecorderDelegate> delegate_;
    AudioLevelHandler onAudioLevel_;
    AudioBatchHandler onAudioBatch_;
    WarmupReadyHandler onWarmupReady_;
    InterruptionHandler onAudioInterruption_;
};

} // namespace tarnwell
