/*
 * Assembles the chat request as ordered JSON, which writes keys in the order they were inserted.
 * requestBody sets the common fields, adds the shared schema on request and merges the provider's
 * extras last.
 */
#include "TarnwellCore/Sync/ChatWireFormat.hpp"

namespace tarnwell::ChatWireFormat {

using Json = nlohmann::ordered_json;

const Json& normalizationResponseFormat()
{
    // Built once on first use, so the returned reference stays valid for later requests.
    static const Json format = [] {
        Json schema = Json::object();
        schema["type"] = "object";
        schema["properties"] = {{"normalized", {{"type", "string"}}}, {"formatted", {{"type", "string"}}}};
        schema["required"] = Json::array({"normalized", "formatted"});
        schema["additionalProperties"] = false;
        Json jsonSchema = Json::object();
        jsonSchema["name"] = "normalization_result";
        jsonSchema["strict"] = true;
        jsonSchema["schema"] = std::move(schema);
        Json result = Json::object();
        result["type"] = "json_schema";
        result["json_schema"] = std::move(jsonSchema);
        return result;
    }();
    return format;
}

std::string requestBody(std::string_view model, std::string_view system, std::string_view user, bool withResponseFormat,
                        const Json& extras)
{
    Json body = Json::object();
    body["model"] = model;
    body["messages"] =
        Json::array({Json{{"role", "system"}, {"content", system}}, Json{{"role", "user"}, {"content", user}}});
    body["max_tokens"] = maxTokens;
    body["temperature"] = temperature;
    if (withResponseFormat) {
        body["response_format"] = normalizationResponseFormat();
    }
    // Runs last so that extras win: a "temperature" of 0 would replace 0.3 in place, while
    // "reasoning_effort" is appended as a new key.
    for (const auto& [key, value] : extras.items()) {
        body[key] = value;
    }
    return body.dump();
}

} // namespace tarnwell::ChatWireFormat
