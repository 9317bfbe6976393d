/*
 * Cleans up transcripts and edits text by sending one prompt pair down an ordered provider table
 * until a row answers. The public calls build the prompts and hand them to cascadeCall, which asks
 * attemptFor how each row may be reached, sends the request through call and decides from the
 * error type whether to go on. Replies come back as trimmed text, which normalize parses and
 * checks against the input language, while editText only replaces typographic characters. The
 * provider table is filled at construction and read by name afterwards.
 */
#include "TarnwellCore/Sync/CascadeLLMService.hpp"

#include <algorithm>
#include <array>

#include "Platform/Foundation/Text.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Platform/Runtime/TaskContext.hpp"
#include "Platform/Tokenizers/Utf8.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"
#include "TarnwellCore/Sync/CascadeLLMError.hpp"
#include "TarnwellCore/Sync/ChatMessages.hpp"
#include "TarnwellCore/Sync/ChatProviderTable.hpp"
#include "TarnwellCore/Sync/ChatResponse.hpp"
#include "TarnwellCore/Sync/ChatWireFormat.hpp"
#include "TarnwellCore/Sync/PromptConfigCloudPrompts.hpp"
#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {
namespace {

namespace Text = platform::Text;

// Both limits are inclusive: 1999 ms with 49 characters can still trigger the short-audio guard,
// while 2000 ms or 50 characters cannot.
constexpr std::int64_t shortAudioLimitMs = 1999;
constexpr std::size_t shortAudioMaxCharacters = 49;
constexpr int rateLimitedStatus = 429;
constexpr std::string_view structuredFormat = "json_schema";
constexpr std::string_view normalizeOperation = "normalize";
constexpr std::string_view editOperation = "edit";

// The three roads of a cascade row; each has its own log lines.
enum class Road { proxied, ownKey, developerKey };
enum class Outcome { success, retryableFailure, failure };

// Prepares a body for the error's detail: kept whole when it decodes as UTF-8, otherwise replaced
// by "unknown", so the error text stays well formed.
std::string bodyText(const std::string& body)
{
    return platform::utf8::codePoints(body) ? body : std::string("unknown");
}

// Both Groq rows share one user key, so with that key present each of them is a separate attempt.
// A row without a mapping here is skipped in own-keys mode.
std::optional<BYOKProvider> ownKeySlot(std::string_view providerName)
{
    if (providerName == ChatProviderTable::groqFree || providerName == ChatProviderTable::groqPaid) {
        return BYOKProvider::groq;
    }
    if (providerName == ChatProviderTable::geminiFlashLite) {
        return BYOKProvider::gemini;
    }
    return std::nullopt;
}

// For a cascade error the case with its payload says more than what(), which for example leaves
// the detail out of some cases; other exceptions have only what().
std::string fullDescription(const std::exception& error)
{
    if (const auto* cascade = dynamic_cast<const CascadeLLMError*>(&error)) {
        return cascade->debugDescription();
    }
    return error.what();
}

// `detail` is the operation of a success, the description of a retryable failure and the full
// form of any other failure.
void logOutcome(const platform::Logger& log, Road road, Outcome outcome, std::string_view name, std::string_view detail)
{
    if (outcome == Outcome::success) {
        // The road's numeric value is the index, so the three lines must stay in the order of the
        // Road enumerators: ownKey is 1 and picks the byok line. The two arrays below follow the
        // same rule.
        constexpr std::array lines{"[CascadeLLM] %{public}s: proxy success (op=%{public}s)",
                                   "[CascadeLLM] %{public}s: byok success (op=%{public}s)",
                                   "[CascadeLLM] %{public}s: success (op=%{public}s)"};
        log.notice(lines[static_cast<std::size_t>(road)], name, detail);
    } else if (outcome == Outcome::retryableFailure) {
        constexpr std::array lines{"[CascadeLLM] %{public}s: proxy retryable error \u2192 trying next: %{public}s",
                                   "[CascadeLLM] %{public}s: byok retryable error \u2192 trying next: %{public}s",
                                   "[CascadeLLM] %{public}s: retryable error \u2192 trying next: %{public}s"};
        log.notice(lines[static_cast<std::size_t>(road)], name, detail);
    } else {
        constexpr std::array lines{"[CascadeLLM] %{public}s: proxy non-retryable error: %{public}s",
                                   "[CascadeLLM] %{public}s: byok non-retryable error, throwing: %{public}s",
                                   "[CascadeLLM] %{public}s: non-retryable error, throwing: %{public}s"};
        log.error(lines[static_cast<std::size_t>(road)], name, detail);
    }
}

} // namespace

// Made by attemptFor and consumed in the same turn of the cascade loop. The credential can be read
// correctly only together with the road, because a proxy path and a key share the one field.
struct CascadeLLMService::Attempt {
    Road road;
    std::string credential; // the proxy path of a proxied call, else the key
};

// Whether proxyPath is present is what later steps test to tell a proxied call from a direct one,
// in log lines, error messages and usage labels alike.
struct CascadeLLMService::Route {
    std::string url;
    std::string bearer;
    std::string label;                    // the row's name, or the proxy path of a proxied call
    std::optional<std::string> proxyPath; // present for a proxied call
};

CascadeLLMService& CascadeLLMService::shared()
{
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static CascadeLLMService service(CloudServiceCollaborators::application(), PromptConfigCloudPrompts::shared());
    return service;
}

// The collaborators are not moved into cloud_, because their hosts are read again to build the
// provider table.
CascadeLLMService::CascadeLLMService(CloudServiceCollaborators collaborators, CloudPrompts& prompts)
    : cloud_(collaborators, timeouts),
      prompts_(prompts),
      providers_(ChatProviderTable::providers(collaborators.hosts)),
      log_("com.tarnwell.core", "cascade")
{
}

// The pointer refers into providers_ and holds only while that vector is unchanged. With duplicate
// names the first row wins.
const CascadeLLMService::Provider* CascadeLLMService::row(std::string_view providerName) const
{
    const auto found = std::find_if(providers_.begin(), providers_.end(),
                                    [&](const Provider& provider) { return provider.name == providerName; });
    return found == providers_.end() ? nullptr : &*found;
}

bool CascadeLLMService::supportsJSONSchemaFlag(std::string_view providerName) const
{
    const auto* provider = row(providerName);
    return provider != nullptr && provider->supportsJSONSchema;
}

nlohmann::ordered_json CascadeLLMService::extraBodyParams(std::string_view providerName) const
{
    const auto* provider = row(providerName);
    return provider != nullptr ? provider->extraBodyParams : nlohmann::ordered_json::object();
}

platform::Task<NormalizationResult> CascadeLLMService::normalize(std::string spokenText,
                                                                 std::optional<std::int64_t> audioDurationMs)
{
    // Without a known duration the guard is skipped and the text goes to the cascade. A 1500 ms
    // recording that yields 12 characters including "ł" stops here and costs no request.
    if (audioDurationMs && *audioDurationMs <= shortAudioLimitMs) {
        const auto length = Text::graphemeCount(spokenText);
        if (length <= shortAudioMaxCharacters && containsHallucinationSignal(spokenText)) {
            log_.notice("[CascadeLLM] Short-audio Whisper-hallucination guard fired: dur=%{public}ld len=%{public}ld, "
                        "returning input as-is",
                        *audioDurationMs, length);
            co_return NormalizationResult{.normalized = std::move(spokenText), .formatted = std::nullopt};
        }
    }
    // Detected once and used twice: to pin the output language in the prompt and to compare with
    // the reply. Very short input such as "ok" gives no language, which turns off both.
    const auto inputLanguage = detectDominantLanguage(spokenText);
    auto system = appendLanguageConstraint(co_await prompts_.normalizationSystem(), inputLanguage);
    auto format = co_await prompts_.normalizationFormat();
    // spokenText is passed on without being moved, since it is still needed as the parser's
    // fallback and as the result when the language drifts.
    auto content = co_await cascadeCall(std::move(system), ChatMessages::cleanUp(spokenText),
                                        std::string(normalizeOperation), std::move(format));
    auto result = parseNormalizationContent(content, spokenText);
    if (inputLanguage) {
        const auto outputLanguage = detectDominantLanguage(result.normalized);
        // Only two detected and different languages count as drift; a reply whose language cannot
        // be determined is accepted. On drift the formatted text is dropped along with the
        // normalized one, because it comes from the same reply.
        if (outputLanguage && *outputLanguage != *inputLanguage) {
            log_.notice("[CascadeLLM] Language drift blocked: input=%{public}s output=%{public}s, keeping input as-is "
                        "(len=%{public}ld)",
                        *inputLanguage, *outputLanguage, Text::graphemeCount(spokenText));
            co_return NormalizationResult{.normalized = std::move(spokenText), .formatted = std::nullopt};
        }
    }
    co_return result;
}

platform::Task<std::string> CascadeLLMService::normalizeText(std::string spokenText,
                                                             std::optional<std::int64_t> audioDurationMs)
{
    auto result = co_await normalize(std::move(spokenText), audioDurationMs);
    // A member of a local is not moved implicitly on return, so the explicit move saves a copy of
    // the text.
    co_return std::move(result.normalized);
}

// There is no fallback to the original here: a completion with empty text comes back as an empty
// string. The format "none" asks for no structured output.
platform::Task<std::string> CascadeLLMService::editText(std::string original, std::string instruction)
{
    auto system = co_await prompts_.editSystem();
    auto content = co_await cascadeCall(std::move(system), ChatMessages::edit(original, instruction),
                                        std::string(editOperation), "none");
    co_return sanitizeModelUnicode(content);
}

platform::Task<std::string> CascadeLLMService::cascadeCall(std::string system, std::string user, std::string operation,
                                                           std::string normalizationFormat)
{
    // Keeps the latest retryable failure, each one replacing the one before. If the first row
    // gives 429, the second 503 and the others are skipped, the caller receives the second row's
    // server error.
    std::optional<CascadeLLMError> pending;
    // Read before the loop so that every row of this cascade is judged under the same mode, even
    // if the setting changes while a request is running.
    const auto routing = AIProxyRouting::config();
    for (const auto& provider : providers_) {
        // Awaited outside the try block, so an error thrown while fetching a key leaves the
        // cascade at once and without an outcome line.
        const auto attempt = co_await attemptFor(provider, routing);
        if (!attempt) {
            continue;
        }
        const Road road = attempt->road;
        try {
            std::string content;
            if (road == Road::proxied) {
                // Dereferencing routing is valid because attemptFor returns the proxied road only
                // when a routing is present. The prompts are passed as copies, since a later row
                // may need them again.
                content = co_await callProviderViaProxy(provider, attempt->credential, *routing, system, user,
                                                        operation, normalizationFormat);
            } else {
                content =
                    co_await callProvider(provider, attempt->credential, system, user, operation, normalizationFormat);
            }
            logOutcome(log_, road, Outcome::success, provider.name, operation);
            co_return content;
        } catch (const CascadeLLMError& error) {
            if (!error.isRetryable()) {
                logOutcome(log_, road, Outcome::failure, provider.name, error.debugDescription());
                // A bare throw passes on the original exception object with its type and payload.
                throw;
            }
            logOutcome(log_, road, Outcome::retryableFailure, provider.name, error.what());
            // Copied because the caught object ends with its handler, while the failure may have
            // to be thrown after the loop.
            pending = error;
        } catch (const std::exception& error) {
            logOutcome(log_, road, Outcome::failure, provider.name, fullDescription(error));
            throw;
        }
    }
    // With nothing pending, every row was skipped or the table was empty, since a success or a
    // final failure has already left the loop.
    throw pending.value_or(CascadeLLMError::allProvidersFailed());
}

platform::Task<std::optional<CascadeLLMService::Attempt>>
CascadeLLMService::attemptFor(const Provider& provider, std::optional<AIProxyConfig> routing) const
{
    // The modes do not mix: a row that cannot be proxied is skipped here, even if a key for it
    // exists on the device.
    if (routing && routing->mode == AIProxyMode::proxy) {
        auto proxyPath = ChatProviderTable::proxyPath(provider.name);
        if (!proxyPath) {
            log_.notice("[CascadeLLM] %{public}s: skipped in commercial mode (non-proxiable)", provider.name);
            co_return std::nullopt;
        }
        co_return Attempt{.road = Road::proxied, .credential = std::move(*proxyPath)};
    }
    // Any routing other than proxy mode uses the user's own keys. A missing own key skips the row
    // instead of falling back to the developer key.
    if (routing) {
        const auto slot = ownKeySlot(provider.name);
        if (!slot) {
            log_.notice("[CascadeLLM] %{public}s: no BYOK slot, skipping in byokDirect mode", provider.name);
            co_return std::nullopt;
        }
        auto key = co_await cloud_.keys.ownKey(*slot);
        // An empty stored key is treated like an absent one; otherwise the request would carry a
        // bearer header with no value and a refusal would end the cascade.
        if (!key || key->empty()) {
            log_.notice("[CascadeLLM] %{public}s: BYOK key absent, skipping", provider.name);
            co_return std::nullopt;
        }
        co_return Attempt{.road = Road::ownKey, .credential = std::move(*key)};
    }
    // Reached only when there is no routing at all. The row supplies both names under which its
    // key may be found.
    auto key = co_await cloud_.keys.developerKey(provider.keychainKey, provider.envKey);
    if (!key || key->empty()) {
        log_.notice("[CascadeLLM] %{public}s: no API key, skipping", provider.name);
        co_return std::nullopt;
    }
    co_return Attempt{.road = Road::developerKey, .credential = std::move(*key)};
}

platform::Task<std::string> CascadeLLMService::callProvider(const Provider& provider, std::string apiKey,
                                                            std::string system, std::string user,
                                                            std::optional<std::string> operation,
                                                            std::string normalizationFormat)
{
    // The row's own name serves as the label, so errors of a direct call name the provider.
    Route route{.url = provider.url, .bearer = std::move(apiKey), .label = provider.name, .proxyPath = std::nullopt};
    co_return co_await call(provider, std::move(route), std::move(system), std::move(user), std::move(operation),
                            std::move(normalizationFormat));
}

platform::Task<std::string> CascadeLLMService::callProviderViaProxy(const Provider& provider, std::string proxyPath,
                                                                    AIProxyConfig proxyConfig, std::string system,
                                                                    std::string user,
                                                                    std::optional<std::string> operation,
                                                                    std::string normalizationFormat)
{
    // No provider key enters this route: the bearer is the configuration's UUID, and errors are
    // labelled with the proxy path instead of the row's name. The path is copied because the URL,
    // the label and proxyPath each need it.
    Route route{.url = proxyConfig.proxyBaseURL.appendingPathComponent(proxyPath).string(),
                .bearer = std::move(proxyConfig.bearerUUID),
                .label = proxyPath,
                .proxyPath = proxyPath};
    co_return co_await call(provider, std::move(route), std::move(system), std::move(user), std::move(operation),
                            std::move(normalizationFormat));
}

platform::Task<std::string> CascadeLLMService::call(const Provider& provider, Route route, std::string system,
                                                    std::string user, std::optional<std::string> operation,
                                                    std::string normalizationFormat)
{
    // All three conditions must hold, so an edit or a call without an operation never asks for the
    // schema, and neither does a row whose flag is off. An absent operation simply compares
    // unequal.
    const bool structured = operation == normalizeOperation && normalizationFormat == structuredFormat &&
                            supportsJSONSchemaFlag(provider.name);
    platform::HttpRequest request;
    request.method = "POST";
    request.url = route.url;
    request.headers.set("Authorization", "Bearer " + route.bearer);
    request.headers.set("Content-Type", "application/json");
    request.body =
        ChatWireFormat::requestBody(provider.model, system, user, structured, extraBodyParams(provider.name));
    request.timeout = timeouts.request;
    // The last check before sending: a task cancelled by now costs no request and is not counted
    // as a provider failure.
    platform::checkCancellation();

    // Start and end are read from the same clock, as a difference between two clocks would mean
    // nothing.
    auto& clock = CloudTransport::taskClock();
    const auto start = clock.now();
    const auto response = co_await cloud_.transport.send(std::move(request));
    // Returns only for a 2xx status, so the decoder below does not see the body of a refusal.
    rejectFailure(provider, route, response);
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
    const auto reply = ChatResponse::decode(response.body);
    // Only a missing choice is an error; a choice with blank text passes and becomes an empty
    // string. Throwing before recordUsage keeps the failed call out of the usage events.
    if (reply.choiceContents.empty()) {
        throw CascadeLLMError::emptyResponse(route.label);
    }
    // A call without an operation is left unrecorded, since the event needs one as its label.
    if (operation) {
        recordUsage(provider, route, *operation, reply.usage, latency);
    }
    // Further choices are ignored; only the first one is the answer.
    co_return Text::trimmingWhitespaceAndNewlines(reply.choiceContents.front());
}

void CascadeLLMService::rejectFailure(const Provider& provider, const Route& route,
                                      const platform::HttpResponse& response) const
{
    // A status of zero or below stands for a reply that carried no HTTP status. It becomes an
    // apiError, so the cascade stops instead of trying the next row.
    if (response.status <= 0) {
        throw CascadeLLMError::apiError(route.proxyPath ? "No HTTP response from " + *route.proxyPath
                                                        : std::string("No HTTP response"));
    }
    // Tested before the general branch, so a 429 gets its own notice without the body and the
    // cascade moves on.
    if (response.status == rateLimitedStatus) {
        if (route.proxyPath) {
            log_.notice("[CascadeLLM] %{public}s: proxy HTTP 429 rate-limited (path=%{public}s)", provider.name,
                        *route.proxyPath);
        } else {
            log_.notice("[CascadeLLM] %{public}s: HTTP 429 rate-limited", provider.name);
        }
        throw CascadeLLMError::rateLimited(route.label);
    }
    if (response.status >= 200 && response.status <= 299) {
        return;
    }
    // The log line gets a prefix limited to loggedBodyCharacters, while the error keeps the whole
    // body, which the response-format test below also needs.
    const auto shown = Text::wellFormedPrefix(response.body, WireJson::loggedBodyCharacters).value_or("unknown");
    auto body = bodyText(response.body);
    if (route.proxyPath) {
        log_.error("[CascadeLLM] %{public}s: proxy HTTP %{public}ld body=%{public}s (path=%{public}s)", provider.name,
                   response.status, shown, *route.proxyPath);
    } else {
        log_.error("[CascadeLLM] %{public}s: HTTP %{public}ld body=%{public}s", provider.name, response.status, shown);
    }
    if (response.status >= 500) {
        throw CascadeLLMError::serverError(route.label, std::move(body));
    }
    // A 400 that names the response format concerns what this provider supports, so another one
    // may still accept the request. Any other 400 falls through to the final apiError.
    if (response.status == 400 && mentionsResponseFormatParam(body)) {
        throw CascadeLLMError::responseFormatUnsupported(route.label, std::move(body));
    }
    // Takes what is left, such as redirects and most 4xx replies. A 401 from a row labelled
    // "Groq-Free" gives the message "Groq-Free HTTP 401: " plus the body, and stops the cascade.
    throw CascadeLLMError::apiError(route.label + " HTTP " + std::to_string(response.status) + ": " + body);
}

void CascadeLLMService::recordUsage(const Provider& provider, const Route& route, const std::string& operation,
                                    const std::optional<ChatResponse::Usage>& tokens,
                                    std::chrono::milliseconds latency) const
{
    auto labels = trackingTuple(provider);
    // The route decides first, so a proxied call is labelled as such whatever the routing says
    // now. A provider label "x" becomes "x_proxy" with the commercial tier; the own-keys suffix
    // leaves the tier as it was.
    if (route.proxyPath) {
        labels.provider += "_proxy";
        labels.tier = "commercial";
    } else if (const auto routing = AIProxyRouting::config(); routing && routing->mode == AIProxyMode::byokDirect) {
        labels.provider += "_byok";
    }
    // The event's time stamp needs wall time in milliseconds since the epoch, unlike the latency,
    // which was measured with now().
    const auto wallNow = CloudTransport::taskClock().wallNow().time_since_epoch();
    // When the reply carries no usage block, both token counts stay absent instead of being
    // recorded as zero. Each event gets a fresh random id, so two calls with equal figures remain
    // distinct.
    cloud_.usage.record(UsageTracker::Event{
        .clientEventId = platform::Uuid::random().uuidString(),
        .eventTs = std::chrono::duration_cast<std::chrono::milliseconds>(wallNow).count(),
        .provider = std::move(labels.provider),
        .model = provider.model,
        .tier = std::move(labels.tier),
        .operation = operation,
        .inputTokens = tokens ? UsageTracker::tokenCount(tokens->promptTokens) : std::nullopt,
        .outputTokens = tokens ? UsageTracker::tokenCount(tokens->completionTokens) : std::nullopt,
        .audioSeconds = std::nullopt,
        .latencyMs = latency.count(),
        .recordId = std::nullopt,
    });
}

} // namespace tarnwell
