#pragma once

#include <string>
#include <string_view>

namespace tarnwell {

// The transcription endpoint's reply: the transcript under "text"; other keys are ignored.
struct GroqResponse {
    std::string text;

    // Throws nlohmann::json::exception when the body is not a JSON object with a text "text".
    static GroqResponse decode(std::string_view body);
};

} // namespace tarnwell
