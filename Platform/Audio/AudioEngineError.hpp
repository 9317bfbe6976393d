#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

// A failure of the audio input engine: a numeric code and a readable message. Codes are the
// backend's error numbers, except `cannotStartRecording`, which every backend uses when another
// program holds the device.
class AudioEngineError : public std::runtime_error {
public:
    // '!rec': the input is busy elsewhere.
    static constexpr std::int32_t cannotStartRecording = 561145187;

    AudioEngineError(std::int32_t code, const std::string& message);

    std::int32_t code() const { return code_; }

private:
    std::int32_t code_;
};

} // namespace platform
