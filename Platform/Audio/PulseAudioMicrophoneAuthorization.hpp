#pragma once

#include "Platform/Audio/MicrophoneAuthorization.hpp"
#include "Platform/Audio/PulseAudioConnection.hpp"
#include "Platform/Runtime/Executor.hpp"

#include <memory>
#include <optional>

namespace platform {

// The microphone as the sound server grants it: a Linux desktop has no per-application prompt, so
// access is whether the server lets this client open a capture stream on the default source. The
// stream is opened paused, so nothing is captured, and closed at once. No server (or one that does
// not answer): not determined; a server that refuses the client or the stream: denied.
class PulseAudioMicrophoneAuthorization final : public MicrophoneAuthorization {
public:
    // `blockingPool` runs requestAccess's probe off the caller's executor.
    PulseAudioMicrophoneAuthorization(std::shared_ptr<PulseAudioConnection> connection, Executor& blockingPool);

    // Blocks while the server answers (at most the connection's operation time-out).
    Status status() const override;
    // There is nothing to ask on this desktop: the answer is whether status() reads authorized.
    Task<bool> requestAccess() override;

private:
    // One probe on the current connection; none when that connection broke during it.
    std::optional<Status> probe(const PulseAudioConnection::Lock& lock) const;

    std::shared_ptr<PulseAudioConnection> connection_;
    Executor& blockingPool_;
};

} // namespace platform
