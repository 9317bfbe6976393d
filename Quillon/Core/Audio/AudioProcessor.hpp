#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/Audio/AVAudioConverter.hpp"
#include "Platform/Audio/AVAudioFile.hpp"
#include "Platform/Audio/AVAudioPCMBuffer.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Quillon/Core/Audio/AudioCaptureSystem.hpp"
#include "Quillon/Core/Audio/AudioDevice.hpp"
#include "Quillon/Core/Audio/AudioInputConfig.hpp"
#include "Quillon/Core/Audio/AudioProcessing.hpp"
#include "Quillon/Core/Audio/VoiceActivityDetector.hpp"
#include "Quillon/Utilities/Outcome.hpp"

namespace quillon {

// The engine's default audio front end: window padding, and energy measures and voice tests
// on 16 kHz mono samples in -1 ... 1, and live microphone capture. Every type-level operation
// is stateless and may run on any thread.
//
// Capture (AudioProcessorCapture.cpp): the control calls (start, pause, resume, stop) come from
// one thread at a time; the tap, and with it the buffer callback, runs on the engine's thread.
// The samples and energies are guarded: readers get copies.
class AudioProcessor : public AudioProcessing {
public:
    // Root mean square, largest and smallest magnitude of some samples.
    struct Energy {
        float avg = 0;
        float max = 0;
        float min = 0;
        bool operator==(const Energy&) const = default;
    };
    // One captured buffer's energy: `rel` against the quietest of the buffers before it, in 0 ... 1.
    struct EnergyEntry {
        float rel = 0;
        float avg = 0;
        float max = 0;
        float min = 0;
        bool operator==(const EnergyEntry&) const = default;
    };
    // Called with each captured buffer's 16 kHz samples, on the engine's thread.
    using BufferCallback = std::function<void(const std::vector<float>& samples)>;

    static constexpr double captureSampleRate = 16000;
    // Frames per tap buffer: a tenth of a second at 16 kHz.
    static constexpr int defaultMinBufferLength = 1600;
    static constexpr int defaultRelativeEnergyWindow = 20;
    // How many of the latest energy entries the relative energy of a new buffer is measured against.
    static constexpr std::size_t energyReferenceEntries = 20;

    explicit AudioProcessor(AudioCaptureSystem captureSystem = {});
    // Stops any recording first, so the tap never outlives the processor.
    ~AudioProcessor() override;
    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    // Captured 16 kHz samples since the last start, oldest first (a copy).
    std::vector<float> audioSamples() const;
    // One entry per captured buffer, in capture order (a copy).
    std::vector<EnergyEntry> audioEnergy() const;
    // The `rel` of every entry of audioEnergy, in order.
    std::vector<float> relativeEnergy() const;
    // Keeps the newest `keepingLast` samples when there are more; a negative count changes nothing.
    void purgeAudioSamples(std::int64_t keepingLast);

    // Buffers between two "Current audio size" log lines, in units of minBufferLength; at least 1.
    int relativeEnergyWindow() const { return relativeEnergyWindow_; }
    void setRelativeEnergyWindow(int window);
    // Frames asked of each tap buffer, read at each engine set-up; at least 1.
    int minBufferLength() const { return minBufferLength_; }
    void setMinBufferLength(int frames);
    void setAudioBufferCallback(BufferCallback callback);
    // While set, captured buffers are stored as silence of the same length.
    bool isInputSuppressed() const { return isInputSuppressed_; }
    void setInputSuppressed(bool suppressed) { isInputSuppressed_ = suppressed; }

    // Starts a new recording (empty samples and energies) on `inputDeviceID`, or the default input
    // when none, replacing any engine still set. Throws WhisperError::microphoneUnavailable without
    // engines, audioProcessingFailed when no format or converter can be made, and the engine's
    // AudioEngineError when its tap or start fails; the engine, callback and device are then as
    // they were.
    void startRecordingLive(std::optional<platform::AudioDeviceID> inputDeviceID = std::nullopt,
                            BufferCallback callback = {});
    // Holds capture; resume continues it.
    void pauseRecording();
    // Continues the recording: on the same device the engine starts again (none set: nothing to
    // start), on another a new engine is set up. A given callback replaces the current one.
    // Throws as startRecordingLive, leaving the engine as it was.
    void resumeRecordingLive(std::optional<platform::AudioDeviceID> inputDeviceID = std::nullopt,
                             BufferCallback callback = {});
    // Ends capture; the samples, energies, callback and device stay. Without an engine: nothing.
    void stopRecording();
    bool isRecordingActive() const;

    // Whether the microphone may be recorded, asking the user when never asked. Logs
    // "Microphone access denied" when denied or restricted.
    platform::Task<bool> requestRecordPermission();
    // The devices with at least one input channel, in the system's order; empty (with an error
    // line) when the list cannot be read.
    static std::vector<AudioDevice> getAudioDevices(platform::AudioHardware& hardware);

    // padOrTrimAudio without the flag.
    std::shared_ptr<platform::MLMultiArray> padOrTrim(std::span<const float> samples, std::int64_t startAt,
                                                      std::int64_t toLength) const override;

    // The samples from `startAt` on, cut or zero-filled to `toLength` float32 elements. Logs
    // "startIndex is outside the buffer size" and gives null when `startAt` is negative or not
    // below the sample count (so always for no samples); a `toLength` below 1 gives null too.
    // `saveSegment` changes nothing.
    static std::shared_ptr<platform::MLMultiArray> padOrTrimAudio(std::span<const float> samples, std::int64_t startAt,
                                                                  std::int64_t toLength, bool saveSegment = false);

    // Each gives 0 for no samples.
    static Energy calculateEnergy(std::span<const float> samples);
    static float calculateAverageEnergy(std::span<const float> samples);

    // The RMS level in decibels placed between the reference (0) and full scale (1), clamped to
    // 0 ... 1. The reference RMS is 0.001 when absent and at least 1e-8; an infinite reference,
    // silence or a NaN result give 0.
    static float calculateRelativeEnergy(std::span<const float> samples,
                                         std::optional<float> relativeTo = std::nullopt);

    // Whether each of `chunkCount` frames, starting every `frameLengthSamples` and reaching
    // `frameOverlapSamples` further, has an RMS strictly above `energyThreshold`. Frames are cut
    // at the end of the samples; one that starts past it is empty and silent. A negative
    // count gives no frames.
    static std::vector<bool> calculateVoiceActivityInChunks(std::span<const float> samples, std::int64_t chunkCount,
                                                            std::int64_t frameLengthSamples,
                                                            std::int64_t frameOverlapSamples, float energyThreshold);

    // Whether speech is in the latest `nextBufferInSeconds` of relative energies, one entry per
    // 0.1 s: of those entries the newest ten are left out, though the oldest ten (all, when
    // fewer) are always kept, and any kept one strictly above `silenceThreshold` counts. A NaN
    // or negative time looks at nothing.
    static bool isVoiceDetected(std::span<const float> relativeEnergies, float nextBufferInSeconds,
                                float silenceThreshold);

    // Voiced sample ranges by the default EnergyVAD.
    static std::vector<VoiceActivityDetector::IndexRange> calculateNonSilentChunks(std::span<const float> samples);

    // Files and buffers (AudioProcessorFiles.cpp). Loaded audio is 16 kHz mono float32; errors are
    // WhisperError unless a file cannot be opened, which throws platform::WavError.
    using ChannelMode = AudioInputConfig::ChannelMode;
    using Buffer = std::shared_ptr<platform::AVAudioPCMBuffer>;
    using ConstBuffer = std::shared_ptr<const platform::AVAudioPCMBuffer>;
    static constexpr std::uint32_t defaultMaxReadFrameSize = 1323000; // 30 s at 44.1 kHz

    static Buffer loadAudio(const std::string& fromPath, const ChannelMode& channelMode,
                            std::optional<double> startTime = std::nullopt, std::optional<double> endTime = std::nullopt,
                            std::optional<std::uint32_t> maxReadFrameSize = std::nullopt);
    // Reads from `startTime` (0) to `endTime` (the end of the file), directly when the file is
    // 16 kHz mono, else in pieces folded to mono and resampled. A negative or inverted range, or
    // one of more than 2^32 - 1 frames, fails with loadAudioFailed.
    static Buffer loadAudio(platform::AVAudioFile& fromFile, const ChannelMode& channelMode,
                            std::optional<double> startTime = std::nullopt, std::optional<double> endTime = std::nullopt,
                            std::optional<std::uint32_t> maxReadFrameSize = std::nullopt);
    // Loads 600 s at a time.
    static std::vector<float> loadAudioAsFloatArray(const std::string& fromPath, const ChannelMode& channelMode,
                                                    std::optional<double> startTime = std::nullopt,
                                                    std::optional<double> endTime = std::nullopt);
    // One outcome per path, in path order, loaded concurrently on a bounded pool.
    static std::vector<Outcome<std::vector<float>>> loadAudio(const std::vector<std::string>& paths,
                                                              const ChannelMode& channelMode);
    // loadAudio(fromPath:) with all channels summed, on a thread of its own.
    static Buffer loadAudioAsync(const std::string& fromPath);

    // From the file's position, `frameCount` frames (to the end when absent) read
    // `maxReadFrameSize` at a time, each piece folded, resampled by a converter of its own and
    // appended. Null, with an error line, when any step fails.
    static Buffer resampleAudio(platform::AVAudioFile& fromFile, double toSampleRate, std::uint32_t channelCount,
                                const ChannelMode& channelMode, std::optional<std::uint32_t> frameCount,
                                std::uint32_t maxReadFrameSize);
    // One buffer through a new converter as the whole stream. Null, with an error line, on failure.
    static Buffer resampleAudio(const ConstBuffer& fromBuffer, double toSampleRate, std::uint32_t channelCount);
    // Converts into a buffer of the rescaled length (rounded, ties to even, at least 1 when not
    // whole). The buffer is handed to the converter once; when asked again the block answers
    // end of stream if `lastBuffer`, else no data for now, so a converter kept across buffers
    // carries its state to the next. Throws audioProcessingFailed.
    static Buffer resampleBuffer(const ConstBuffer& buffer, platform::AVAudioConverter& converter,
                                 bool lastBuffer = false);
    // Mono buffers are returned as they are. Summing keeps the loudest chosen channel's peak;
    // invalid indices fall back to channel 0.
    static Buffer convertToMono(const Buffer& buffer, const ChannelMode& mode);
    // The first channel's samples, copied `chunkSize` at a time and zeroed in the buffer.
    static std::vector<float> convertBufferToArray(platform::AVAudioPCMBuffer& buffer, std::size_t chunkSize);

private:
    // A set-up engine with its tap; the tap runs while the engine does.
    using Engine = std::unique_ptr<platform::AudioInputEngine>;

    Engine setupEngine(std::optional<platform::AudioDeviceID> inputDeviceID);
    static void assignAudioInput(platform::AudioInputEngine& engine, platform::AudioDeviceID inputDeviceID);
    // Removes the tap, stops and resets the engine.
    static void tearDown(platform::AudioInputEngine& engine);
    // On the engine's thread.
    void onTapBuffer(const ConstBuffer& buffer, platform::AVAudioConverter& converter);
    void processBuffer(std::vector<float> samples);
    void suppressInputIfNeeded(std::vector<float>& samples) const;

    AudioCaptureSystem captureSystem_;
    std::atomic<int> relativeEnergyWindow_{defaultRelativeEnergyWindow};
    std::atomic<int> minBufferLength_{defaultMinBufferLength};
    std::atomic<bool> isInputSuppressed_{false};

    // Control state, touched by the control calls only.
    Engine audioEngine_;
    std::optional<platform::AudioDeviceID> lastInputDevice_;

    // Shared with the tap.
    mutable std::mutex captureMutex_;
    std::vector<float> samples_;
    std::vector<EnergyEntry> energy_;
    BufferCallback bufferCallback_;
};

} // namespace quillon
