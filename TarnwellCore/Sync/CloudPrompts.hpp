#pragma once

#include <string>

#include "Platform/Runtime/Task.hpp"

namespace tarnwell {

// The prompt material the cloud clients read for each call from the account's prompt
// configuration. None of the reads fails; each answers the built-in default while no
// configuration is held.
class CloudPrompts {
public:
    virtual ~CloudPrompts() = default;

    // The clean-up system prompt with its known-terms block.
    virtual platform::Task<std::string> normalizationSystem() = 0;
    // The voice-edit system prompt.
    virtual platform::Task<std::string> editSystem() = 0;
    // The clean-up output format: "json_schema" asks for the two-field reply; normally "none".
    virtual platform::Task<std::string> normalizationFormat() = 0;
    // The transcription bias prompt built from the vocabulary terms; may be empty.
    virtual platform::Task<std::string> sttBiasPrompt() = 0;
};

} // namespace tarnwell
