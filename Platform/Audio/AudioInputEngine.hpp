#pragma once

#include "Platform/Audio/AVAudioFormat.hpp"
#include "Platform/Audio/AVAudioPCMBuffer.hpp"
#include "Platform/Audio/AudioDeviceID.hpp"
#include "Platform/Audio/AudioEngineError.hpp"
#include "Platform/Audio/AudioResult.hpp"
#include "Platform/Audio/AudioStatus.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace platform {

// Captures one input device and hands its audio to a tap, buffer by buffer. The input follows
// the system default input unless a device of its own was set. Control calls come from one
// thread at a time; the tap runs on a thread of the engine (or, for a test-fed engine, the
// feeding thread), one buffer at a time, in order.
//
// A change of the input under the engine (the device switched, gone or moved, its format
// changed, the sound server lost) posts `configurationChangeNotification` to the engine's
// notification center with this engine (as `AudioInputEngine*`) as the object. After a change
// the engine may have stopped; the owner repairs it (stop, reinstall the tap, start).
class AudioInputEngine {
public:
    static constexpr std::string_view configurationChangeNotification = "AudioInputEngineConfigurationChange";
    // Only the first bus exists.
    static constexpr std::uint32_t inputBus = 0;

    // One buffer of up to the tap's frame count, in the tap's format; shared, never changed.
    using TapBlock = std::function<void(const std::shared_ptr<const AVAudioPCMBuffer>& buffer)>;

    virtual ~AudioInputEngine() = default;

    // The input device's own format, or none while the device has no usable one (being
    // switched, gone, no server).
    virtual std::optional<AVAudioFormat> inputFormat(std::uint32_t bus) = 0;
    // Why `inputFormat` has none: an error when the sound system itself cannot be reached (no
    // server, or one that did not answer); none when the input merely has no usable format.
    virtual std::optional<AudioEngineError> inputError(std::uint32_t bus) = 0;

    // Taps `bus`, asking for buffers of `frameCount` frames in `format` (the sound system
    // converts rate and channels). An error when the bus already has a tap, the bus, frame count
    // or format is not supported, or a running engine cannot connect the tap. On a running
    // engine the tap starts at once.
    virtual std::optional<AudioEngineError> installTap(std::uint32_t bus, std::uint32_t frameCount,
                                                       const AVAudioFormat& format, TapBlock block) = 0;
    // Once this returns the tap's block is not running and will not run again. No tap: nothing.
    virtual void removeTap(std::uint32_t bus) = 0;

    // Readies the engine to start quickly; starting without it works too.
    virtual void prepare() = 0;
    // Starts or resumes capture; an error (and a stopped engine) when the input cannot be
    // opened: no server, no device, the device busy (`AudioEngineError::cannotStartRecording`).
    virtual std::optional<AudioEngineError> start() = 0;
    // Holds capture, keeping the input open; `start` resumes.
    virtual void pause() = 0;
    // Closes the input; audio not yet handed to the tap is dropped. Once this returns the tap's
    // block is not running.
    virtual void stop() = 0;
    // As stop, and forgets what was prepared.
    virtual void reset() = 0;
    virtual bool isRunning() const = 0;

    // Whether this engine can capture from a device of its own choosing.
    virtual bool canSelectInputDevice() const = 0;
    // The device capture uses: the engine's own, else the default input the engine follows.
    virtual AudioResult<AudioDeviceID> inputDevice() = 0;
    // Pins capture to `device` (`noAudioDevice`: follow the default input again). A running
    // engine moves over at once. Losing a pinned device stops capture and posts a configuration
    // change; the engine then follows the default input again.
    virtual AudioStatus setInputDevice(AudioDeviceID device) = 0;
};

} // namespace platform
