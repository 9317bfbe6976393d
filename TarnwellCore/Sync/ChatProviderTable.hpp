#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Sync/ChatProvider.hpp"
#include "TarnwellCore/Sync/CloudHosts.hpp"

// The fixed table of chat-completion providers the clean-up cascade tries, in cascade order, and
// the facts keyed by a row's name. Names compare as exact, case-sensitive text.
namespace tarnwell::ChatProviderTable {

inline constexpr std::string_view groqFree = "Groq-Free";
inline constexpr std::string_view geminiFlashLite = "Gemini-FlashLite";
inline constexpr std::string_view groqPaid = "Groq-Paid";
inline constexpr std::string_view deepSeek = "DeepSeek";

// "Groq-Free", "Gemini-FlashLite", "Groq-Paid", "DeepSeek" on the given hosts.
std::vector<ChatProvider> providers(const CloudHosts& hosts);

// "reasoning_effort": "low" and "include_reasoning": false, sent to both Groq rows.
const nlohmann::ordered_json& groqReasoningMinimizingParams();

// The path below the proxy base through which a row is reachable; absent for the rows the proxy
// does not serve.
std::optional<std::string> proxyPath(std::string_view providerName);

} // namespace tarnwell::ChatProviderTable
