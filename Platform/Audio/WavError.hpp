#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// A WAV file that cannot be read or written. `what()` names the fault in plain words.
class WavError : public std::runtime_error {
public:
    enum class Case {
        unreadable,        // the file could not be opened or read
        notRiffWave,       // no "RIFF"/"WAVE" header
        truncated,         // a size field points past the end of the data
        missingFormat,     // no usable "fmt " chunk
        missingData,       // no "data" chunk
        unsupportedFormat, // an encoding, bit depth or layout this reader does not decode
        malformedData,     // the data chunk is not a whole number of frames
        tooLarge,          // the audio does not fit the 32-bit size fields
        writeFailed,       // the file could not be written
    };

    WavError(Case kind, const std::string& message);

    Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

} // namespace platform
