#pragma once

#include "Platform/Audio/MicrophoneAuthorization.hpp"

#include <optional>

namespace platform {

// The fake: a microphone permission the test sets. Asking counts the request and, when `answer`
// holds one, turns the status into it, as the user's reply to a prompt would; it grants when the
// status is then `authorized`. A refresh counts too and, when `systemNow` holds one, turns the
// status into it, as a fresh look at the system would.
struct ScriptedMicrophoneAuthorization final : MicrophoneAuthorization {
    Status current = Status::notDetermined;
    std::optional<Status> answer;
    std::optional<Status> systemNow;
    int requests = 0;
    int refreshes = 0;

    Status status() const override { return current; }
    Task<Status> refresh() override { return look(this); }
    Task<bool> requestAccess() override { return ask(this); }

private:
    static Task<Status> look(ScriptedMicrophoneAuthorization* self)
    {
        ++self->refreshes;
        if (self->systemNow) {
            self->current = *self->systemNow;
        }
        co_return self->current;
    }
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
