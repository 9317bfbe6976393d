#pragma once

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
#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Audio/AudioInputEngine.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Quillon/Core/Audio/AudioCaptureSystem.hpp"
#include "Quillon/Core/Audio/AudioDevice.hpp"
#include "Quillon/Core/Audio/AudioInputConfig.hpp"
#include "Quillon/Core/Audio/AudioProcessing.hpp"
#include "Quillon/Core/Audio/VoiceActivityDetector.hpp"
#include "Quillon/Utilities/Outcome.hpp"

namespace quillon {

// The engine's default audio front end: window padding, and energy measures and voice tests
// on 16 kHz mono samples in -1 ... 1, and the bookkeeping of recorded buffers. Every
// type-level operation is stateless and may run on any thread; the recorded samples and
// energies are guarded by one lock, so a buffer may arrive on a capture thread while other
// threads read them.
//
// Live capture (AudioProcessorCapture.cpp): the control calls (start, pause, resume, stop)
// come from one thread at a time; the tap, and with it processBuffer and the buffer callback,
// runs on the engine's thread.
class AudioProcessor : public AudioProcessing {
public:
    // Root mean square, largest and smallest magnitude of some samples.
    struct Energy {
        float avg = 0;
        float max = 0;
        float min = 0;
        bool operator==(const Energy&) const = default;
    };
    // One recorded buffer's relative energy (0 ... 1) and measures.
    struct EnergyEntry {
        float rel = 0;
        float avg = 0;
        float max = 0;
        float min = 0;
        bool operator==(const EnergyEntry&) const = default;
    };

    // Buffers whose smallest RMS is the reference of a new buffer's relative energy.
    static constexpr std::size_t energyReferenceBuffers = 20;

    // Records from the desktop's sound server unless told otherwise.
    explicit AudioProcessor(AudioCaptureSystem captureSystem = AudioCaptureSystem::pulseAudio());
    // Stops any recording first, so the tap never outlives the processor.
    ~AudioProcessor() override;
    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    std::vector<float> audioSamples() const override;
    std::int64_t audioSampleCount() const override;
    void purgeAudioSamples(std::int64_t keepingLast) override;
    std::vector<float> relativeEnergy() const override;
    std::int64_t relativeEnergyWindow() const override;
    void setRelativeEnergyWindow(std::int64_t window) override;

    std::vector<EnergyEntry> audioEnergy() const;
    // Called with each recorded buffer's samples, on the thread that hands the buffer in.
    void setAudioBufferCallback(BufferCallback callback);
    // Samples per captured buffer requested from the input; one tenth of a second at first.
    std::int64_t minBufferLength() const;
    void setMinBufferLength(std::int64_t length);
    // While set, recorded buffers are kept as silence of their own length.
    bool isInputSuppressed() const;
    void setInputSuppressed(bool suppressed);

    // Zeroes the samples in place while input is suppressed.
    void suppressInputIfNeeded(std::span<float> samples) const;
    // Keeps one recorded 16 kHz buffer: appends its samples and an energy entry whose relative
    // energy is measured against the quietest of the previous 20 buffers (0 for the first),
    // calls the buffer callback, and logs the sizes at debug level every relativeEnergyWindow ×
    // minBufferLength samples (never when either is not positive).
    void processBuffer(const std::vector<float>& buffer);

    // Starts a new recording (empty samples and energies) on `inputDeviceID`, or the default input
    // when none, replacing any engine still set; each tap buffer of minBufferLength frames is
    // converted to 16 kHz mono and kept by processBuffer. Throws WhisperError::microphoneUnavailable
    // without engines, audioProcessingFailed when no format or converter can be made, and the
    // engine's AudioEngineError when its tap or start fails; the engine, callback and device are
    // then as they were.
    void startRecordingLive(std::optional<platform::AudioDeviceID> inputDeviceID = std::nullopt,
                            BufferCallback callback = {}) override;
    // As startRecordingLive, each buffer also yielded to the stream. A failed start finishes the
    // stream with its error. When the stream ends (finished, or its listening end dropped) the
    // buffer callback is cleared and recording stops, unless the processor is gone; the end must
    // not come from the capture thread, whose buffer stopping would wait for.
    std::pair<AudioSampleStream, AudioSampleStream::Continuation>
    startStreamingRecordingLive(std::optional<platform::AudioDeviceID> inputDeviceID = std::nullopt) override;
    // Holds capture; resume continues it.
    void pauseRecording() override;
    // Continues the recording: on the same device the engine starts again (none set: nothing to
    // start), on another a new engine is set up. A given callback replaces the current one.
    // Throws as startRecordingLive, leaving the engine as it was.
    void resumeRecordingLive(std::optional<platform::AudioDeviceID> inputDeviceID = std::nullopt,
                             BufferCallback callback = {}) override;
    // Ends capture; the samples, energies, callback and device stay. Without an engine: nothing.
    void stopRecording() override;

    // Whether the microphone may be recorded, asking the user when never asked. Logs
    // "Microphone access denied" when denied or restricted; true without an authorization.
    platform::Task<bool> requestRecordPermission() override;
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
                            std::optional<double> startTime = std::nullopt,
                            std::optional<double> endTime = std::nullopt,
                            std::optional<std::uint32_t> maxReadFrameSize = std::nullopt);
    // Reads from `startTime` (0) to `endTime` (the end of the file), directly when the file is
    // 16 kHz mono, else in pieces folded to mono and resampled. A negative or inverted range, or
    // one of more than 2^32 - 1 frames, fails with loadAudioFailed.
    static Buffer loadAudio(platform::AVAudioFile& fromFile, const ChannelMode& channelMode,
                            std::optional<double> startTime = std::nullopt,
                            std::optional<double> endTime = std::nullopt,
                            std::optional<std::uint32_t> maxReadFrameSize = std::nullopt);
    // Loads 600 s at a time.
    static std::vector<float> loadAudioAsFloatArray(const std::string& fromPath, const ChannelMode& channelMode,
                                                    std::optional<double> startTime = std::nullopt,
                                                    std::optional<double> endTime = std::nullopt);
    // One outcome per path, in path order, loaded concurrently on the shared compute pool.
    static std::vector<Outcome<std::vector<float>>> loadAudio(const std::vector<std::string>& paths,
                                                              const ChannelMode& channelMode);
    // loadAudio(fromPath:) with all channels summed; the caller's thread does the work.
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
    using Engine = std::unique_ptr<platform::AudioInputEngine>;

    Engine setupEngine(std::optional<platform::AudioDeviceID> inputDeviceID);
    static void assignAudioInput(platform::AudioInputEngine& engine, platform::AudioDeviceID inputDeviceID);
    // Removes the tap, stops and resets the engine.
    static void tearDown(platform::AudioInputEngine& engine);
    // On the engine's thread.
    void onTapBuffer(const ConstBuffer& buffer, platform::AVAudioConverter& converter);

    // Lets a streaming recording's end reach the processor only while it exists.
    struct Presence {
        std::mutex mutex;
        AudioProcessor* processor = nullptr;
    };

    AudioCaptureSystem captureSystem_;
    std::shared_ptr<Presence> presence_;
    // Touched by the control calls only.
    Engine audioEngine_;
    std::optional<platform::AudioDeviceID> lastInputDevice_;

    mutable std::mutex mutex_;
    std::vector<float> audioSamples_;
    std::vector<EnergyEntry> audioEnergy_;
    std::int64_t relativeEnergyWindow_ = 20;
    BufferCallback audioBufferCallback_;
    std::int64_t minBufferLength_ = 1600;
    bool isInputSuppressed_ = false;
};

} // namespace quillon
