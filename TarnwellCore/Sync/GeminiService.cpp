/*
 * Runs a clean-up or an edit as one request to Gemini: both public calls differ only in their user
 * message, system prompt and operation label, and share generate for the rest. There the key is
 * read first, then the request is built, sent, checked by status, decoded and recorded as usage. A
 * throw at one of these steps skips those after it, so a usage event stands for a call that gave a
 * text.
 */
#include "TarnwellCore/Sync/GeminiService.hpp"

#include <nlohmann/json.hpp>

#include "Platform/Foundation/Text.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Platform/Net/UrlComponents.hpp"
#include "Platform/Tokenizers/Utf8.hpp"
#include "TarnwellCore/Sync/ChatMessages.hpp"
#include "TarnwellCore/Sync/GeminiError.hpp"
#include "TarnwellCore/Sync/GeminiResponse.hpp"
#include "TarnwellCore/Sync/PromptConfigManager.hpp"

namespace tarnwell {
namespace {

constexpr std::string_view modelsPath = "/v1beta/models";
constexpr int rateLimitedStatus = 429;

// {"system_instruction": {"parts": [{"text": system}]}, "contents": [{"parts": [{"text": user}]}]}
std::string requestBody(std::string_view system, std::string_view user)
{
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    // The arrays are spelled out because nlohmann reads a braced list of string-and-value pairs as
    // an object, which is what the inner braces rely on.
    body["system_instruction"] = {{"parts", nlohmann::ordered_json::array({{{"text", system}}})}};
    body["contents"] = nlohmann::ordered_json::array({{{"parts", nlohmann::ordered_json::array({{{"text", user}}})}}});
    // dump throws a json type_error when either text is not valid UTF-8; generate calls this
    // before sending.
    return body.dump();
}

// Throws the GeminiError of a response that is not a success.
void rejectFailure(const platform::HttpResponse& response)
{
    if (response.status <= 0) {
        throw GeminiError::apiError("No HTTP response");
    }
    // Must come before the range check, which would also catch 429 and report it as a plain
    // apiError.
    if (response.status == rateLimitedStatus) {
        throw GeminiError::rateLimited();
    }
    if (response.status < 200 || response.status > 299) {
        // The body becomes part of what(), so bytes that are not valid UTF-8 are replaced by a
        // fixed word.
        throw GeminiError::apiError(platform::utf8::codePoints(response.body) ? response.body : "unknown");
    }
}

// Thinking tokens count as output: 120 candidate tokens and 30 thought tokens give 150. A sum of 0
// is reported as absent.
std::optional<int> outputTokens(const std::optional<GeminiResponse::UsageMetadata>& usage)
{
    if (!usage) {
        return std::nullopt;
    }
    const auto sum = UsageTracker::tokenSum(usage->candidatesTokenCount, usage->thoughtsTokenCount);
    return sum && *sum > 0 ? sum : std::nullopt;
}

} // namespace

// A function-local static is built once even when first calls race, and a constructor that throws
// is tried again on the next call.
GeminiService& GeminiService::shared()
{
    static GeminiService service(CloudServiceCollaborators::application());
    return service;
}

// The collaborators are passed to cloud_ without a move because hosts.gemini is still read for the
// base URL.
GeminiService::GeminiService(CloudServiceCollaborators collaborators)
    : cloud_(collaborators, timeouts),
      baseURL_(collaborators.hosts.gemini + std::string(modelsPath)),
      systemInstruction_(PromptConfigManager::defaultNormalizationSystem)
{
}

platform::Task<std::string> GeminiService::normalizeText(std::string spokenText)
{
    co_return co_await generate(ChatMessages::cleanUp(spokenText), std::nullopt, "normalize");
}

platform::Task<std::string> GeminiService::editText(std::string original, std::string instruction)
{
    co_return co_await generate(ChatMessages::edit(original, instruction),
                                std::string(PromptConfigManager::defaultEditSystem), "edit");
}

platform::Task<std::string> GeminiService::generate(std::string userMessage, std::optional<std::string> systemOverride,
                                                    std::string operation)
{
    // A missing key and an empty one fold into the same case, which ends the call before a request
    // exists.
    const auto key = (co_await cloud_.keys.developerKey("gemini_api_key", "GEMINI_API_KEY")).value_or("");
    if (key.empty()) {
        throw GeminiError::noAPIKey();
    }
    platform::HttpRequest request;
    request.method = "POST";
    // Encoded so that a key with "&", "#" or spaces cannot change the query or the path.
    request.url =
        baseURL_ + "/" + model_ + ":generateContent?key=" + platform::UrlComponents::percentEncodedQueryPart(key);
    request.headers.set("Content-Type", "application/json");
    // value_or returns a temporary string; requestBody only views it and is done before the
    // temporary dies at the end of the statement.
    request.body = requestBody(systemOverride.value_or(systemInstruction_), userMessage);
    request.timeout = timeouts.request;

    // Taken after the key read and the body building, so the latency covers the transfer alone.
    // The same clock is used on both sides of the wait.
    auto& clock = CloudTransport::taskClock();
    const auto start = clock.now();
    const auto response = co_await cloud_.transport.send(std::move(request));
    rejectFailure(response);
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);

    const auto reply = GeminiResponse::decode(response.body);
    auto text = reply.firstText();
    // Tested before trimming: a text of only white space is not an empty response but is recorded
    // and returned as an empty string.
    if (!text) {
        throw GeminiError::emptyResponse();
    }
    // The event time comes from wallNow, as it must be a calendar time; now serves only for the
    // difference in latencyMs.
    cloud_.usage.record(UsageTracker::Event{
        .clientEventId = platform::Uuid::random().uuidString(),
        .eventTs = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow().time_since_epoch()).count(),
        .provider = "gemini",
        .model = model_,
        .tier = "live",
        .operation = std::move(operation),
        .inputTokens = reply.usageMetadata ? UsageTracker::tokenCount(reply.usageMetadata->promptTokenCount)
                                           : std::nullopt,
        .outputTokens = outputTokens(reply.usageMetadata),
        .audioSeconds = std::nullopt,
        .latencyMs = latency.count(),
        .recordId = std::nullopt,
    });
    co_return platform::Text::trimmingWhitespaceAndNewlines(*text);
}

} // namespace tarnwell
