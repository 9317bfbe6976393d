#pragma once

#include "Platform/Runtime/Task.hpp"

namespace platform {

// Whether this application may capture the microphone.
class MicrophoneAuthorization {
public:
    enum class Status {
        notDetermined, // never asked, or no answer yet
        restricted,    // the system forbids asking
        denied,
        authorized,
        unavailable, // the service that would answer is missing or not answering: says nothing of access
    };

    virtual ~MicrophoneAuthorization() = default;

    // The last answer known, at once: never waits for the system.
    virtual Status status() const = 0;
    // Asks the system again without holding the caller's thread, keeps the answer for status()
    // and returns it. Never fails.
    virtual Task<Status> refresh() = 0;
    // Asks for access (the user may be prompted) and answers whether it was granted.
    virtual Task<bool> requestAccess() = 0;
};

} // namespace platform
