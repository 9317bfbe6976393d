#pragma once

#include "Platform/Audio/AudioStatus.hpp"

#include <utility>

namespace platform {

// A value read from the sound system, or the status of the failed read.
template <class T>
class AudioResult {
public:
    static AudioResult success(T value) { return AudioResult(audioNoError, std::move(value)); }
    // `status` must not be `audioNoError`.
    static AudioResult failure(AudioStatus status) { return AudioResult(status, T{}); }

    bool ok() const { return status_ == audioNoError; }
    AudioStatus status() const { return status_; }
    // Meaningful only when ok(); a default value otherwise.
    const T& value() const { return value_; }

private:
    AudioResult(AudioStatus status, T value) : status_(status), value_(std::move(value)) {}

    AudioStatus status_;
    T value_;
};

} // namespace platform
