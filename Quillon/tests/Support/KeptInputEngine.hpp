/*
 * Forwards each call of the audio engine interface to a fed engine held through a shared pointer.
 * The wrapper keeps no state of its own, so the tap, the running state and the chosen input device
 * are those of the engine behind it, and two wrappers over one engine would act on the same state.
 * Destroying the wrapper drops one reference and calls nothing on the engine, which is why another
 * holder can go on using it.
 */
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "Platform/Audio/FedAudioInputEngine.hpp"

namespace quillon::testing {

// Hands the audio processor an engine the test keeps, so the test can feed it and look at it
// after the processor let go of it.
class KeptInputEngine final : public platform::AudioInputEngine {
public:
    explicit KeptInputEngine(std::shared_ptr<platform::FedAudioInputEngine> engine) : engine_(std::move(engine)) {}
    std::optional<platform::AVAudioFormat> inputFormat(std::uint32_t bus) override { return engine_->inputFormat(bus); }
    std::optional<platform::AudioEngineError> inputError(std::uint32_t bus) override
    {
        return engine_->inputError(bus);
    }
    std::optional<platform::AudioEngineError> installTap(std::uint32_t bus, std::uint32_t frameCount,
                                                         const platform::AVAudioFormat& format, TapBlock block) override
    {
        return engine_->installTap(bus, frameCount, format, std::move(block));
    }
    void removeTap(std::uint32_t bus) override { engine_->removeTap(bus); }
    void prepare() override { engine_->prepare(); }
    std::optional<platform::AudioEngineError> start() override { return engine_->start(); }
    void pause() override { engine_->pause(); }
    void stop() override { engine_->stop(); }
    void reset() override { engine_->reset(); }
    bool isRunning() const override { return engine_->isRunning(); }
    bool canSelectInputDevice() const override { return engine_->canSelectInputDevice(); }
    platform::AudioResult<platform::AudioDeviceID> inputDevice() override { return engine_->inputDevice(); }
    platform::AudioStatus setInputDevice(platform::AudioDeviceID device) override
    {
        return engine_->setInputDevice(device);
    }

private:
    // Must not be null, because each forward dereferences it without a check.
    std::shared_ptr<platform::FedAudioInputEngine> engine_;
};

} // namespace quillon::testing
