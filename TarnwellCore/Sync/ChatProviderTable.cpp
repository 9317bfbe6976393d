/*
 * Builds the provider rows from the given hosts and answers questions about a row by its name. The
 * order in the returned list is the order of preference, so moving a row changes which provider is
 * tried first. The two Groq rows share address, model and extra parameters and differ only in name
 * and key. Rows and proxyPath use the same name constants, which keeps them matched.
 */
#include "TarnwellCore/Sync/ChatProviderTable.hpp"

namespace tarnwell::ChatProviderTable {
namespace {

// The paths open with a slash because the hosts end without one.
constexpr std::string_view groqChatPath = "/openai/v1/chat/completions";
constexpr std::string_view geminiChatPath = "/v1beta/openai/chat/completions";
constexpr std::string_view deepSeekChatPath = "/chat/completions";
constexpr std::string_view reasoningModel = "openai/gpt-oss-120b";

} // namespace

// Rows that set no extraBodyParams keep the empty object from ChatProvider, so nothing is merged
// into their request.
std::vector<ChatProvider> providers(const CloudHosts& hosts)
{
    const std::string groqURL = hosts.groq + std::string(groqChatPath);
    return {
        ChatProvider{.name = std::string(groqFree),
                     .url = groqURL,
                     .model = std::string(reasoningModel),
                     .keychainKey = "groq_api_key",
                     .envKey = "GROQ_API_KEY",
                     .supportsJSONSchema = true,
                     .extraBodyParams = groqReasoningMinimizingParams()},
        ChatProvider{.name = std::string(geminiFlashLite),
                     .url = hosts.gemini + std::string(geminiChatPath),
                     .model = "gemini-2.5-flash-lite",
                     .keychainKey = "gemini_api_key_paid",
                     .envKey = "GEMINI_API_KEY_PAID",
                     .supportsJSONSchema = true},
        ChatProvider{.name = std::string(groqPaid),
                     .url = groqURL,
                     .model = std::string(reasoningModel),
                     .keychainKey = "groq_api_key_paid",
                     .envKey = "GROQ_API_KEY_PAID",
                     .supportsJSONSchema = true,
                     .extraBodyParams = groqReasoningMinimizingParams()},
        ChatProvider{.name = std::string(deepSeek),
                     .url = hosts.deepSeek + std::string(deepSeekChatPath),
                     .model = "deepseek-v4-flash",
                     .keychainKey = "deepseek_api_key",
                     .envKey = "DEEPSEEK_API_KEY",
                     .supportsJSONSchema = false},
    };
}

// Built once on first use; each Groq row stores its own copy.
const nlohmann::ordered_json& groqReasoningMinimizingParams()
{
    static const nlohmann::ordered_json params = {{"reasoning_effort", "low"}, {"include_reasoning", false}};
    return params;
}

// Unlike the chat paths, these have no leading slash. Unknown names give no path, just like the
// rows without a proxy.
std::optional<std::string> proxyPath(std::string_view providerName)
{
    if (providerName == geminiFlashLite) {
        return "v1/proxy/gemini";
    }
    if (providerName == groqPaid) {
        return "v1/proxy/groq-llm";
    }
    return std::nullopt;
}

} // namespace tarnwell::ChatProviderTable
