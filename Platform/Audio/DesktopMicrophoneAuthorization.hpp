#pragma once

#include "Platform/Audio/MicrophoneAuthorization.hpp"

namespace platform {

// A Linux desktop grants the microphone to the session, not to each application: there is no
// prompt to show and nothing to ask. A sound server that refuses capture shows up when the
// recording starts, as a capture error.
class DesktopMicrophoneAuthorization final : public MicrophoneAuthorization {
public:
    Status status() const override { return Status::authorized; }
    Task<bool> requestAccess() override { return granted(); }

private:
    static Task<bool> granted() { co_return true; }
};

} // namespace platform
