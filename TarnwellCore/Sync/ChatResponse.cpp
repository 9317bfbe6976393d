/*
 * Turns the text of a chat reply into a ChatResponse, strict about the choices and lenient about a
 * missing usage block. One bad choice fails the whole decode, so no partial list comes back. An
 * empty "choices" array is accepted, so callers must check before taking the first entry.
 */
#include "TarnwellCore/Sync/ChatResponse.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {
namespace {

std::vector<std::string> contentsOf(const WireJson::Json& choices)
{
    // Checked explicitly because the loop below would also run over the values of an object.
    if (!choices.is_array()) {
        throw nlohmann::json::type_error::create(302, "\"choices\" is not an array", &choices);
    }
    std::vector<std::string> contents;
    contents.reserve(choices.size());
    for (const auto& choice : choices) {
        const auto& message = WireJson::required(choice, "message");
        contents.push_back(WireJson::requiredString(message, "content"));
    }
    return contents;
}

std::optional<ChatResponse::Usage> usageOf(const WireJson::Json& reply)
{
    const auto* usage = WireJson::optional(reply, "usage");
    if (usage == nullptr) {
        return std::nullopt;
    }
    return ChatResponse::Usage{.promptTokens = WireJson::optionalInteger(*usage, "prompt_tokens"),
                               .completionTokens = WireJson::optionalInteger(*usage, "completion_tokens")};
}

} // namespace

ChatResponse ChatResponse::decode(std::string_view body)
{
    const auto reply = WireJson::parseObject(body);
    return ChatResponse{.choiceContents = contentsOf(WireJson::required(reply, "choices")), .usage = usageOf(reply)};
}

} // namespace tarnwell
