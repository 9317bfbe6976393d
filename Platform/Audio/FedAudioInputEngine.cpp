/*
 * Plays an audio input engine in memory: a buffer given to push runs through the installed tap on
 * the caller's thread, while start, tap and selection calls answer from scripted state. mutex_
 * guards that state; deliveryMutex_ is held for the length of a tap call, and code that needs both
 * takes deliveryMutex_ first. The tap runs without mutex_, so it may query the engine, but it must
 * not call push, stop, reset or removeTap, which would wait for the very delivery it is part of.
 * Hardware changes arrive through a listener and leave as a configuration-change notification.
 */
#include "Platform/Audio/FedAudioInputEngine.hpp"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

std::int16_t toInt16(float sample)
{
    // Clamped before the cast, since converting a float outside the 16-bit range is undefined: 1.0
    // scales to 32768 and becomes 32767, while -1.0 gives exactly -32768.
    const float scaled = std::round(sample * 32768.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

} // namespace

FedAudioInputEngine::FedAudioInputEngine(std::shared_ptr<FedAudioHardware> hardware, NotificationCenter& center)
    : hardware_(std::move(hardware)), center_(center)
{
    // Recorded before the listener exists, so the first hardware change is compared with a real
    // default.
    lastDefault_ = hardware_->defaultInputDevice().value();
    listenerToken_ = hardware_->addListener([this] { hardwareChanged(); });
}

FedAudioInputEngine::~FedAudioInputEngine()
{
    // The listener captures `this`, so it has to go before the members are destroyed.
    hardware_->removeListener(listenerToken_);
}

bool FedAudioInputEngine::push(const std::shared_ptr<const AVAudioPCMBuffer>& buffer)
{
    const std::scoped_lock delivery(deliveryMutex_);
    TapBlock block;
    {
        const std::scoped_lock lock(mutex_);
        if (!running_ || paused_ || !tap_) return false;
        // Copied so that the block can be called after mutex_ is released; deliveryMutex_ alone
        // then keeps removeTap and stop waiting.
        block = tap_->block;
    }
    block(buffer);
    return true;
}

bool FedAudioInputEngine::pushSamples(std::span<const float> samples)
{
    const std::optional<AVAudioFormat> format = tapFormat();
    if (!format) return false;
    auto buffer = AVAudioPCMBuffer::make(*format, static_cast<std::uint32_t>(samples.size()));
    if (!buffer) return false;
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    const std::uint32_t stride = buffer->stride();
    // An interleaved buffer holds all channels, so c picks the channel inside a frame; otherwise
    // each channel has its own buffer b. With two interleaved channels and a stride of 2, frame 3
    // fills elements 6 and 7.
    const std::uint32_t channelsPerBuffer = format->isInterleaved() ? format->channelCount() : 1;
    for (std::uint32_t b = 0; b < format->bufferCount(); ++b) {
        for (std::size_t f = 0; f < samples.size(); ++f) {
            for (std::uint32_t c = 0; c < channelsPerBuffer; ++c) {
                if (buffer->hasFloatChannelData()) {
                    buffer->floatChannelData(b)[f * stride + c] = samples[f];
                } else {
                    buffer->int16ChannelData(b)[f * stride + c] = toInt16(samples[f]);
                }
            }
        }
    }
    return push(buffer);
}

void FedAudioInputEngine::failNextStarts(std::deque<AudioEngineError> errors)
{
    const std::scoped_lock lock(mutex_);
    // Replaces errors still queued from an earlier call instead of adding to them.
    startFailures_ = std::move(errors);
}

void FedAudioInputEngine::failNextTapInstall(std::string reason)
{
    const std::scoped_lock lock(mutex_);
    tapFailure_ = std::move(reason);
}

void FedAudioInputEngine::setSelectionStatus(AudioStatus status)
{
    const std::scoped_lock lock(mutex_);
    selectionStatus_ = status;
}

void FedAudioInputEngine::setCanSelectInputDevice(bool canSelect)
{
    const std::scoped_lock lock(mutex_);
    canSelect_ = canSelect;
}

void FedAudioInputEngine::postConfigurationChange()
{
    center_.post(std::string(configurationChangeNotification), static_cast<AudioInputEngine*>(this));
}

int FedAudioInputEngine::startCount() const
{
    const std::scoped_lock lock(mutex_);
    return starts_;
}

int FedAudioInputEngine::stopCount() const
{
    const std::scoped_lock lock(mutex_);
    return stops_;
}

int FedAudioInputEngine::tapInstallCount() const
{
    const std::scoped_lock lock(mutex_);
    return tapInstalls_;
}

bool FedAudioInputEngine::hasTap() const
{
    const std::scoped_lock lock(mutex_);
    return tap_.has_value();
}

std::optional<AVAudioFormat> FedAudioInputEngine::tapFormat() const
{
    const std::scoped_lock lock(mutex_);
    if (!tap_) return std::nullopt;
    return tap_->format;
}

std::uint32_t FedAudioInputEngine::tapFrameCount() const
{
    const std::scoped_lock lock(mutex_);
    return tap_ ? tap_->frameCount : 0;
}

void FedAudioInputEngine::setInputError(std::optional<AudioEngineError> error)
{
    const std::scoped_lock lock(mutex_);
    inputError_ = std::move(error);
}

std::optional<AudioEngineError> FedAudioInputEngine::inputError(std::uint32_t)
{
    const std::scoped_lock lock(mutex_);
    return inputError_;
}

std::optional<AVAudioFormat> FedAudioInputEngine::inputFormat(std::uint32_t bus)
{
    if (bus != inputBus) return std::nullopt;
    AudioDeviceID device = noAudioDevice;
    {
        const std::scoped_lock lock(mutex_);
        if (inputError_) return std::nullopt;
        device = deviceInUse();
    }
    const std::optional<FedAudioDevice> found = hardware_->device(device);
    if (!found) return std::nullopt;
    return found->format;
}

std::optional<AudioEngineError> FedAudioInputEngine::installTap(std::uint32_t bus, std::uint32_t frameCount,
                                                                const AVAudioFormat& format, TapBlock block)
{
    const std::scoped_lock lock(mutex_);
    // The scripted failure comes first and is used up even when the bus or the frame count would
    // have been refused too. Failed attempts do not count in tapInstalls_.
    if (tapFailure_) {
        AudioEngineError error(fedEngineFailure, *tapFailure_);
        tapFailure_.reset();
        return error;
    }
    if (bus != inputBus) return AudioEngineError(fedEngineFailure, "no such bus");
    if (tap_) return AudioEngineError(fedEngineFailure, "the bus already has a tap");
    if (frameCount == 0) return AudioEngineError(fedEngineFailure, "a tap needs at least one frame per buffer");
    tap_ = Tap{.frameCount = frameCount, .format = format, .block = std::move(block)};
    ++tapInstalls_;
    return std::nullopt;
}

void FedAudioInputEngine::removeTap(std::uint32_t bus)
{
    if (bus != inputBus) return;
    // Waits for a tap call in progress, so once this returns the removed block is not running and
    // no later push reaches it.
    const std::scoped_lock delivery(deliveryMutex_);
    const std::scoped_lock lock(mutex_);
    tap_.reset();
}

void FedAudioInputEngine::prepare() {}

std::optional<AudioEngineError> FedAudioInputEngine::start()
{
    const std::scoped_lock lock(mutex_);
    // Counts attempts, failed ones included.
    ++starts_;
    // A standing input error takes precedence and leaves the scripted queue untouched.
    if (inputError_) return inputError_;
    if (!startFailures_.empty()) {
        AudioEngineError error = startFailures_.front();
        startFailures_.pop_front();
        running_ = false;
        return error;
    }
    if (!hardware_->device(deviceInUse())) return AudioEngineError(fedEngineFailure, "no input device");
    running_ = true;
    paused_ = false;
    return std::nullopt;
}

void FedAudioInputEngine::pause()
{
    const std::scoped_lock lock(mutex_);
    // running_ stays true during a pause, and start clears paused_. Pausing a stopped engine
    // leaves it merely stopped.
    paused_ = running_;
}

void FedAudioInputEngine::stop()
{
    // Waits for a tap call in progress. The tap itself stays installed, so a later start delivers
    // to it again.
    const std::scoped_lock delivery(deliveryMutex_);
    const std::scoped_lock lock(mutex_);
    ++stops_;
    running_ = false;
    paused_ = false;
}

void FedAudioInputEngine::reset()
{
    stop();
}

bool FedAudioInputEngine::isRunning() const
{
    const std::scoped_lock lock(mutex_);
    return running_ && !paused_;
}

bool FedAudioInputEngine::canSelectInputDevice() const
{
    const std::scoped_lock lock(mutex_);
    return canSelect_;
}

AudioResult<AudioDeviceID> FedAudioInputEngine::inputDevice()
{
    const std::scoped_lock lock(mutex_);
    if (!canSelect_) return AudioResult<AudioDeviceID>::failure(fedEngineFailure);
    if (selectionStatus_ != audioNoError) return AudioResult<AudioDeviceID>::failure(selectionStatus_);
    return AudioResult<AudioDeviceID>::success(deviceInUse());
}

AudioStatus FedAudioInputEngine::setInputDevice(AudioDeviceID device)
{
    const std::scoped_lock lock(mutex_);
    if (!canSelect_) return fedEngineFailure;
    if (selectionStatus_ != audioNoError) return selectionStatus_;
    // The id is not checked against the hardware: an absent device shows up later as a failed
    // start and an empty inputFormat. Passing noAudioDevice returns to the default device.
    pinned_ = device;
    return audioNoError;
}

AudioDeviceID FedAudioInputEngine::deviceInUse() const
{
    // Asks the hardware for the default at each call; lastDefault_ serves only the comparison in
    // hardwareChanged.
    return pinned_ != noAudioDevice ? pinned_ : hardware_->defaultInputDevice().value();
}

void FedAudioInputEngine::hardwareChanged()
{
    // Three cases count as a change: the pinned device vanished, the default moved while nothing
    // was pinned, or the default id stayed but its device is gone. A moved default leaves running_
    // as it was; the two losses clear it.
    bool changed = false;
    {
        const std::scoped_lock lock(mutex_);
        const AudioDeviceID currentDefault = hardware_->defaultInputDevice().value();
        if (pinned_ != noAudioDevice && !hardware_->device(pinned_)) {
            // The pinned device is gone: capture stops and follows the default from now on.
            pinned_ = noAudioDevice;
            running_ = false;
            changed = true;
        } else if (pinned_ == noAudioDevice && currentDefault != lastDefault_) {
            changed = true;
        } else if (pinned_ == noAudioDevice && !hardware_->device(currentDefault)) {
            running_ = false;
            changed = true;
        }
        // Updated under a pin as well: if the default goes from 1 to 2 meanwhile, that old move is
        // not reported after the pin is lifted.
        lastDefault_ = currentDefault;
    }
    // Posted after mutex_ is released, so an observer called during the post can use the engine
    // without deadlock.
    if (changed) postConfigurationChange();
}

} // namespace platform
