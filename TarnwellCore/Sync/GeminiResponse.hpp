#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// The reply of Gemini's native content generation, as far as the client reads it.
struct GeminiResponse {
    struct UsageMetadata {
        std::optional<std::int64_t> promptTokenCount;
        std::optional<std::int64_t> candidatesTokenCount;
        std::optional<std::int64_t> thoughtsTokenCount;
    };

    // For each candidate, the "text" of each of its content's parts (absent where a part has none).
    std::optional<std::vector<std::vector<std::optional<std::string>>>> candidates;
    std::optional<UsageMetadata> usageMetadata;

    // Throws nlohmann::json::exception when the body is not a JSON object, a candidate lacks
    // "content", a content lacks "parts", or a field has the wrong type.
    static GeminiResponse decode(std::string_view body);

    // The text of the first part of the first candidate, when there is one.
    std::optional<std::string> firstText() const;
};

} // namespace tarnwell
