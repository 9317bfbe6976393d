#pragma once

#include "Platform/Audio/AudioInputEngine.hpp"
#include "Platform/Audio/AudioTapQueue.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class PulseAudioConnection;

// Captures a source of a PulseAudio (or PipeWire) server. The server delivers the tap's format,
// resampling as needed; buffers of the tap's frame count reach the tap on the engine's tap
// thread, gaps the server reports as holes filled with silence. A stream on the default source
// follows the server's default and reports each move as a configuration change; a stream on a
// pinned source is not moved: losing that source stops capture, posts a configuration change
// and leaves the engine following the default. A lost server stops capture and posts a change
// too; the next start reconnects. Error codes are PulseAudio's, a busy device
// `AudioEngineError::cannotStartRecording`.
class PulseAudioInputEngine final : public AudioInputEngine {
public:
    // `center` must outlive the engine.
    PulseAudioInputEngine(std::shared_ptr<PulseAudioConnection> connection, NotificationCenter& center);
    ~PulseAudioInputEngine() override;
    PulseAudioInputEngine(const PulseAudioInputEngine&) = delete;
    PulseAudioInputEngine& operator=(const PulseAudioInputEngine&) = delete;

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
    bool canSelectInputDevice() const override { return true; }
    AudioResult<AudioDeviceID> inputDevice() override;
    AudioStatus setInputDevice(AudioDeviceID device) override;

private:
    // Everything the server's callbacks share with the control calls; used under the
    // connection's lock.
    struct State;

    std::shared_ptr<PulseAudioConnection> connection_;
    AudioTapQueue tapQueue_;
    std::unique_ptr<State> state_;
};

} // namespace platform
