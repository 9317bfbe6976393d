#pragma once

#include "Platform/Audio/AudioInputEngine.hpp"
#include "Platform/Audio/FedAudioHardware.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace platform {

// An input engine fed by a test: buffers pushed from the test's own thread reach the tap on that
// thread, at once, while the engine runs. It captures a device of its `FedAudioHardware`, whose
// default-input changes and device removals it reports as configuration changes. Failures of
// start, tap installation and device selection are scripted.
class FedAudioInputEngine final : public AudioInputEngine {
public:
    // `center` must outlive the engine.
    FedAudioInputEngine(std::shared_ptr<FedAudioHardware> hardware, NotificationCenter& center);
    ~FedAudioInputEngine() override;
    FedAudioInputEngine(const FedAudioInputEngine&) = delete;
    FedAudioInputEngine& operator=(const FedAudioInputEngine&) = delete;

    // Hands `buffer` to the tap; false (nothing delivered) unless running with a tap.
    bool push(const std::shared_ptr<const AVAudioPCMBuffer>& buffer);
    // Pushes mono `samples` as one buffer in the tap's format, every channel alike; 16-bit
    // formats take sample × 32768, clamped.
    bool pushSamples(std::span<const float> samples);

    // The next starts fail with these errors, one each, in order.
    void failNextStarts(std::deque<AudioEngineError> errors);
    // The next tap installation fails with this reason.
    void failNextTapInstall(std::string reason);
    // The input cannot be reached: no format, and this error says why (none: reachable again).
    void setInputError(std::optional<AudioEngineError> error);
    void setSelectionStatus(AudioStatus status);
    void setCanSelectInputDevice(bool canSelect);
    void postConfigurationChange();

    int startCount() const;
    int stopCount() const;
    int tapInstallCount() const;
    bool hasTap() const;
    // The tap's format, when a tap is installed.
    std::optional<AVAudioFormat> tapFormat() const;
    std::uint32_t tapFrameCount() const;

    std::optional<AVAudioFormat> inputFormat(std::uint32_t bus) override;
    std::optional<AudioEngineError> inputError(std::uint32_t bus) override;
    std::optional<AudioEngineError> installTap(std::uint32_t bus, std::uint32_t frameCount, const AVAudioFormat& format,
                                               TapBlock block) override;
    void removeTap(std::uint32_t bus) override;
    void prepare() override;
    std::optional<AudioEngineError> start() override;
    void pause() override;
    void stop() override;
    void reset() override;
    bool isRunning() const override;
    bool canSelectInputDevice() const override;
    AudioResult<AudioDeviceID> inputDevice() override;
    AudioStatus setInputDevice(AudioDeviceID device) override;

    // The code of errors the fed engine raises itself.
    static constexpr std::int32_t fedEngineFailure = -1;

private:
    struct Tap {
        std::uint32_t frameCount = 0;
        AVAudioFormat format;
        TapBlock block;
    };

    void hardwareChanged();
    // Under `mutex_`.
    AudioDeviceID deviceInUse() const;

    std::shared_ptr<FedAudioHardware> hardware_;
    NotificationCenter& center_;
    std::uint64_t listenerToken_ = 0;

    // Held while the tap runs, so removing the tap waits for it.
    std::mutex deliveryMutex_;
    mutable std::mutex mutex_;
    std::optional<Tap> tap_;
    bool running_ = false;
    bool paused_ = false;
    bool canSelect_ = true;
    AudioStatus selectionStatus_ = audioNoError;
    AudioDeviceID pinned_ = noAudioDevice;
    AudioDeviceID lastDefault_ = noAudioDevice;
    std::deque<AudioEngineError> startFailures_;
    std::optional<std::string> tapFailure_;
    std::optional<AudioEngineError> inputError_;
    int starts_ = 0;
    int stops_ = 0;
    int tapInstalls_ = 0;
};

} // namespace platform
