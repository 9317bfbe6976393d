#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

// The chat-completions request body shared by every provider and the proxy.
namespace tarnwell::ChatWireFormat {

inline constexpr int maxTokens = 2048;
inline constexpr double temperature = 0.3;

// {"type": "json_schema", "json_schema": {"name": "normalization_result", "strict": true, "schema":
// an object of the two text fields "normalized" and "formatted", both required, nothing else}}.
const nlohmann::ordered_json& normalizationResponseFormat();

// The compact JSON body: "model", the system and user "messages", "max_tokens", "temperature", the
// response format when asked for, then every entry of `extras` added or replacing. Throws
// nlohmann::json::exception when a text is not valid UTF-8; nothing is sent then.
std::string requestBody(std::string_view model, std::string_view system, std::string_view user, bool withResponseFormat,
                        const nlohmann::ordered_json& extras);

} // namespace tarnwell::ChatWireFormat
