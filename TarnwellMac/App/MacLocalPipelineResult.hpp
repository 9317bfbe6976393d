#pragma once

#include "TarnwellCore/Models/TranscriptionResult.hpp"

#include <string>

namespace tarnwell {

// The on-device side of one dictation. `text` is the transcription's rawText: the local side does
// no clean-up.
struct MacLocalPipelineResult {
    TranscriptionResult transcription;
    std::string text;
};

} // namespace tarnwell
