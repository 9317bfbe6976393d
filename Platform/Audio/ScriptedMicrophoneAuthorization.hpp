#pragma once

#include "Platform/Audio/MicrophoneAuthorization.hpp"

#include <optional>

namespace platform {

// The fake: a microphone permission the test sets. Asking counts the request and, when `answer`
// holds one, turns the status into it, as the user's reply to a prompt would; it grants when the
// status is then `authorized`.
struct ScriptedMicrophoneAuthorization final : MicrophoneAuthorization {
    Status current = Status::notDetermined;
    std::optional<Status> answer;
    int requests = 0;

    Status status() const override { return current; }
    Task<bool> requestAccess() override { return ask(this); }

private:
    static Task<bool> ask(ScriptedMicrophoneAuthorization* self)
    {
        ++self->requests;
        if (self->answer) {
            self->current = *self->answer;
        }
        co_return self->current == Status::authorized;
    }
};

} // namespace platform
