/*
 * Turns a reply body into part texts and token counts, then picks the one text the client uses. A
 * missing "candidates" or "usageMetadata" just leaves its field empty, while a candidate without
 * "content" or "parts" throws. Each candidate is decoded, so a malformed later one fails the whole
 * reply even though firstText reads only the first.
 */
#include "TarnwellCore/Sync/GeminiResponse.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {
namespace {

using Json = WireJson::Json;

const Json& requiredArray(const Json& object, std::string_view key)
{
    const auto& value = WireJson::required(object, key);
    if (!value.is_array()) {
        // Raised as the library's own type_error, so a caller needs just one handler for malformed
        // replies.
        throw Json::type_error::create(302, "\"" + std::string(key) + "\" must be an array", &value);
    }
    return value;
}

std::vector<std::optional<std::string>> partTexts(const Json& candidate)
{
    const auto& parts = requiredArray(WireJson::required(candidate, "content"), "parts");
    std::vector<std::optional<std::string>> texts;
    texts.reserve(parts.size());
    for (const auto& part : parts) {
        // A part without text keeps its place as an absent entry, so indexes still match the
        // reply's parts.
        texts.push_back(WireJson::optionalString(part, "text"));
    }
    return texts;
}

} // namespace

GeminiResponse GeminiResponse::decode(std::string_view body)
{
    const auto reply = WireJson::parseObject(body);
    GeminiResponse response;
    if (WireJson::optional(reply, "candidates") != nullptr) {
        const auto& candidates = requiredArray(reply, "candidates");
        // Engaged before the loop, so an empty array gives an empty list and not an absent one.
        response.candidates.emplace();
        for (const auto& candidate : candidates) {
            response.candidates->push_back(partTexts(candidate));
        }
    }
    if (const auto* usage = WireJson::optional(reply, "usageMetadata")) {
        response.usageMetadata = UsageMetadata{
            .promptTokenCount = WireJson::optionalInteger(*usage, "promptTokenCount"),
            .candidatesTokenCount = WireJson::optionalInteger(*usage, "candidatesTokenCount"),
            .thoughtsTokenCount = WireJson::optionalInteger(*usage, "thoughtsTokenCount"),
        };
    }
    return response;
}

std::optional<std::string> GeminiResponse::firstText() const
{
    // The order matters: front() may only be called once the list is known to be present and not
    // empty.
    if (!candidates || candidates->empty() || candidates->front().empty()) {
        return std::nullopt;
    }
    return candidates->front().front();
}

} // namespace tarnwell
