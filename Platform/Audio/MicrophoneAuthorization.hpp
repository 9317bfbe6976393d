#pragma once

#include "Platform/Runtime/Task.hpp"

namespace platform {

// Whether this application may capture the microphone.
class MicrophoneAuthorization {
public:
    enum class Status {
        notDetermined, // never asked
        restricted,    // the system forbids asking
        denied,
        authorized,
    };

    virtual ~MicrophoneAuthorization() = default;

    virtual Status status() const = 0;
    // Asks for access (the user may be prompted) and answers whether it was granted.
    virtual Task<bool> requestAccess() = 0;
};

} // namespace platform
