#pragma once

#include <stdexcept>
#include <string>

namespace tarnwell {

// Why the recorder could not set up capture. The messages are the ones users and logs see.
class AudioRecorderError : public std::runtime_error {
public:
    enum class Kind {
        tapInstallFailed,     // the engine refused the tap; `reason` says why
        formatCreationFailed, // the 16 kHz target format could not be made
        converterCreationFailed,
        invalidInputFormat, // the input reports 0 Hz or 0 channels, typically mid-switch
        audioContended,     // three starts failed because another program holds the input
    };

    static AudioRecorderError tapInstallFailed(const std::string& reason);
    static AudioRecorderError formatCreationFailed();
    static AudioRecorderError converterCreationFailed();
    static AudioRecorderError invalidInputFormat();
    static AudioRecorderError audioContended();

    Kind kind() const { return kind_; }
    // The engine's reason for `tapInstallFailed`; empty otherwise.
    const std::string& reason() const { return reason_; }

private:
    AudioRecorderError(Kind kind, const std::string& message, std::string reason = {});

    Kind kind_;
    std::string reason_;
};

} // namespace tarnwell
