#pragma once

#include "Platform/Audio/MicrophoneAuthorization.hpp"
#include "Platform/Audio/PulseAudioConnection.hpp"
#include "Platform/Runtime/Executor.hpp"

#include <atomic>
#include <memory>

namespace platform {

// The microphone as the sound server grants it: a Linux desktop has no per-application prompt, so
// access is whether the server lets this client open a capture stream on the default source. The
// stream is opened paused, so nothing is captured, and closed at once. No server (or one that does
// not answer): unavailable; a server that refuses the client or the stream: denied. The server
// is asked only on the blocking pool: a hung server holds a pool thread for at most two of the
// connection's operation time-outs, never the caller.
class PulseAudioMicrophoneAuthorization final : public MicrophoneAuthorization {
public:
    // `blockingPool` runs the probes; status() reads not determined until the first one answers.
    PulseAudioMicrophoneAuthorization(std::shared_ptr<PulseAudioConnection> connection, Executor& blockingPool);

    Status status() const override;
    Task<Status> refresh() override;
    // There is nothing to ask on this desktop: the answer is whether a fresh probe reads authorized.
    Task<bool> requestAccess() override;

private:
    std::shared_ptr<PulseAudioConnection> connection_;
    Executor& blockingPool_;
    std::atomic<Status> known_{Status::notDetermined};
};

} // namespace platform
