#pragma once

#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Sync/NormalizationResult.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwell {

// The cloud half of a dictation: speech to text, then the clean-up of the transcript. Each call
// may fail with any error; a cancelled caller ends its request at once.
class DictationCloud {
public:
    virtual ~DictationCloud() = default;

    // The transcript of a 16 kHz mono 16-bit WAV file.
    virtual platform::Task<std::string> transcribeAudio(std::vector<std::uint8_t> wavData) = 0;
    // The cleaned transcript and its structured variant, when the clean-up gave one.
    virtual platform::Task<NormalizationResult> normalize(std::string spokenText, std::int64_t audioDurationMs) = 0;
    // `original` rewritten as the spoken `instruction` asks.
    virtual platform::Task<std::string> editText(std::string original, std::string instruction) = 0;
};

} // namespace tarnwell
