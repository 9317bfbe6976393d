#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// An OpenAI-compatible chat-completion reply, as far as the cascade reads it.
struct ChatResponse {
    struct Usage {
        std::optional<std::int64_t> promptTokens;
        std::optional<std::int64_t> completionTokens;
    };

    std::vector<std::string> choiceContents; // "choices"[i]."message"."content", in order
    std::optional<Usage> usage;

    // Decodes a whole reply body. Throws nlohmann::json::exception when the text is not a JSON
    // object, "choices" is missing or not an array, or any choice lacks a message with a text
    // content; other keys (ids, finish reasons, reasoning) are ignored.
    static ChatResponse decode(std::string_view body);
};

} // namespace tarnwell
