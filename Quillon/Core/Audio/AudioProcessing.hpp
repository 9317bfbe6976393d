#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Platform/Audio/AudioDeviceID.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"
#include "Platform/Graphics/CGImage.hpp"
#include "Platform/Graphics/CGSize.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Quillon/Core/Audio/AudioSampleStream.hpp"

namespace quillon {

// How the engine reaches its audio. Loading files and converting buffers are type-level
// operations of AudioProcessor, so callers reach them through that class. A live recording
// keeps its 16 kHz samples and one energy entry per captured buffer, read through the members
// below.
class AudioProcessing {
public:
    // Called with each recorded buffer's samples, on the thread that captured it.
    using BufferCallback = std::function<void(const std::vector<float>&)>;

    virtual ~AudioProcessing() = default;

    // Whether the microphone may be recorded, asking the user when never asked.
    virtual platform::Task<bool> requestRecordPermission() = 0;
    // Starts a new recording (no samples or energies yet) on the device, or the default input
    // when none, calling `callback` for each buffer. Throws when capture cannot start.
    virtual void startRecordingLive(std::optional<platform::AudioDeviceID> inputDeviceID = std::nullopt,
                                    BufferCallback callback = {}) = 0;
    // Starts a recording whose buffers also go to the returned stream. A failed start finishes
    // the stream with the error instead of throwing; the stream ending stops the recording.
    virtual std::pair<AudioSampleStream, AudioSampleStream::Continuation> startStreamingRecordingLive(
        std::optional<platform::AudioDeviceID> inputDeviceID = std::nullopt) = 0;
    // Holds capture; resume continues it.
    virtual void pauseRecording() = 0;
    // Continues the same recording, on another device when one differs. A given callback
    // replaces the current one. Throws when capture cannot start.
    virtual void resumeRecordingLive(std::optional<platform::AudioDeviceID> inputDeviceID = std::nullopt,
                                     BufferCallback callback = {}) = 0;
    // Ends capture; what was recorded stays readable.
    virtual void stopRecording() = 0;

    // Every captured 16 kHz sample since the recording began, oldest first.
    virtual std::vector<float> audioSamples() const = 0;
    // How many samples audioSamples() would return now, without copying them.
    virtual std::int64_t audioSampleCount() const = 0;
    // Keeps only the newest `keepingLast` samples. Throws std::invalid_argument for a negative count.
    virtual void purgeAudioSamples(std::int64_t keepingLast) = 0;
    // The relative energy (0 ... 1) of every captured buffer, in capture order.
    virtual std::vector<float> relativeEnergy() const = 0;
    // Buffers per progress line of a recording.
    virtual std::int64_t relativeEnergyWindow() const = 0;
    virtual void setRelativeEnergyWindow(std::int64_t window) = 0;

    // The samples from `startAt` as one model window: a float32 array of exactly `toLength`
    // elements, cut or zero-filled. Null when `startAt` is outside the samples.
    virtual std::shared_ptr<platform::MLMultiArray> padOrTrim(std::span<const float> samples, std::int64_t startAt,
                                                              std::int64_t toLength) const = 0;

    // The samples' raw bytes as a bitmap of the size's whole width and height: four bytes (one
    // float) a pixel, read as premultiplied BGRA. Null when the size is not positive and finite
    // or the samples hold fewer than width × height floats; extra samples are left out.
    std::optional<platform::CGImage> createWaveformImage(std::span<const float> audio, platform::CGSize size) const;
};

} // namespace quillon
