#pragma once

#include <optional>
#include <string>

#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Sync/CloudConnection.hpp"

namespace tarnwell {

// Clean-up and voice edit with one call to Gemini's native content generation, always straight
// to Gemini with the developer's Gemini key: no routing, no own keys, no proxy, no cascade. The
// key travels percent-encoded in the query of the URL, so neither the URL nor the key is ever
// logged. Holds no mutable state: any number of calls may run at once.
class GeminiService {
public:
    static constexpr CloudTimeouts timeouts = CloudTimeouts::gemini;

    // The one client of the application, over its collaborators. Made on first use.
    static GeminiService& shared();

    explicit GeminiService(CloudServiceCollaborators collaborators);
    GeminiService(const GeminiService&) = delete;
    GeminiService& operator=(const GeminiService&) = delete;

    const std::string& model() const { return model_; }
    // The model collection, without a trailing slash.
    const std::string& baseURL() const { return baseURL_; }
    // The built-in clean-up prompt; the server's prompt configuration does not change it.
    const std::string& systemInstruction() const { return systemInstruction_; }

    // The cleaned transcript, trimmed. Errors as generate's.
    platform::Task<std::string> normalizeText(std::string spokenText);
    // The text rewritten by the instruction under the built-in edit prompt, trimmed.
    platform::Task<std::string> editText(std::string original, std::string instruction);

private:
    // One request; a success records one usage event. Throws GeminiError (no key: nothing sent;
    // 429; another refusal with its body; no text in the first part of the first candidate),
    // platform::HttpError for a transport failure, platform::CancellationError when cancelled, and
    // nlohmann::json::exception for a success whose body does not decode.
    platform::Task<std::string> generate(std::string userMessage, std::optional<std::string> systemOverride,
                                         std::string operation);

    CloudConnection cloud_;
    std::string model_ = "gemini-2.5-flash";
    std::string baseURL_;
    std::string systemInstruction_;
};

} // namespace tarnwell
