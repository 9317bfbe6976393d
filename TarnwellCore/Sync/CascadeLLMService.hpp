#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Logger.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Sync/AIProxyConfig.hpp"
#include "TarnwellCore/Sync/ChatProvider.hpp"
#include "TarnwellCore/Sync/ChatResponse.hpp"
#include "TarnwellCore/Sync/CloudConnection.hpp"
#include "TarnwellCore/Sync/CloudPrompts.hpp"
#include "TarnwellCore/Sync/NormalizationResult.hpp"
#include "TarnwellCore/Sync/OverallStatus.hpp"
#include "TarnwellCore/Sync/ProviderStatus.hpp"

namespace tarnwell {

// Clean-up of transcripts and voice edit of selected text through a cascade of cloud
// chat-completion providers. Each call reads the provider routing once and tries the provider
// table in order, directly with developer keys (no routing), directly with the user's own keys
// (own-keys mode) or through the service's proxy (proxy mode). Rate limits, server errors and a
// refused response format hand over to the next provider; any other failure ends the cascade.
//
// Besides the calls, the service keeps the outcome of its last provider health check, guarded by
// one mutex never held across a transfer: any number of calls may run at once. Failures are
// CascadeLLMError, or a transport (platform::HttpError), cancellation (platform::CancellationError)
// or reply-decoding (nlohmann::json::exception) error passed through unchanged. A successful call
// with an operation records exactly one usage event; a failed call records none.
class CascadeLLMService {
public:
    using Provider = ChatProvider;
    using NormalizationResult = tarnwell::NormalizationResult;
    using ProviderStatus = tarnwell::ProviderStatus;
    using OverallStatus = tarnwell::OverallStatus;

    static constexpr CloudTimeouts timeouts = CloudTimeouts::cascade;

    // The one service of the application, over its collaborators and the account's prompt
    // configuration. Made on first use.
    static CascadeLLMService& shared();

    // `prompts` gives the system prompts and the output format; it must outlive the service's calls.
    CascadeLLMService(CloudServiceCollaborators collaborators, CloudPrompts& prompts);
    CascadeLLMService(const CascadeLLMService&) = delete;
    CascadeLLMService& operator=(const CascadeLLMService&) = delete;

    const std::vector<Provider>& providers() const { return providers_; }
    // The row's flag; false when no row has that name.
    bool supportsJSONSchemaFlag(std::string_view providerName) const;
    // The row's extra body fields; an empty object when no row has that name.
    nlohmann::ordered_json extraBodyParams(std::string_view providerName) const;

    // The cleaned transcript. A short recording whose text carries the Polish letters Whisper
    // invents for noise, and a reply in another language than the input, give the input back
    // unchanged; so does an empty or malformed reply. Fails with the cascade's error.
    platform::Task<NormalizationResult> normalize(std::string spokenText, std::optional<std::int64_t> audioDurationMs);
    // The `normalized` text of normalize().
    platform::Task<std::string> normalizeText(std::string spokenText, std::optional<std::int64_t> audioDurationMs);
    // The selection rewritten by the spoken instruction, typographic hyphens and no-break spaces
    // made plain. Fails with the cascade's error.
    platform::Task<std::string> editText(std::string original, std::string instruction);

    // --- Provider health ---

    // Probes every row in table order, one after another, with its developer key (never the proxy
    // or the user's own keys): a row without a key is "No API key" and costs no request; a reply
    // of any text is alive; any failure is that row's entry. Stores the list and the wall time of
    // its completion together, then returns it. Fails only with platform::CancellationError, and
    // then stores nothing.
    platform::Task<std::vector<ProviderStatus>> healthCheck();
    // The stored list when the last check completed on the current local calendar day; otherwise
    // a new healthCheck().
    platform::Task<std::vector<ProviderStatus>> healthCheckIfNeeded();
    std::vector<ProviderStatus> lastHealthCheck() const;
    std::optional<std::chrono::system_clock::time_point> lastHealthCheckDate() const;
    // unknown before any check; ok when the first row is alive; degraded when another one is;
    // down when none is.
    OverallStatus overallStatus() const;

    // --- Reading replies and guarding results (pure, never fail) ---

    // The model's clean-up answer as a result: a two-field JSON object, or plain text; the fallback
    // with no formatted text for an empty or malformed answer. Logs the branch taken.
    static NormalizationResult parseNormalizationContent(std::string_view content, std::string_view fallback);
    // The text inside one surrounding Markdown code fence, without a language-tag line.
    static std::string stripCodeFence(std::string_view text);
    // Undoes the escapes \n \r \t \" and \\; every other backslash stays.
    static std::string unescapeJSONStringLiterals(std::string_view text);
    // U+2010 and U+2011 become "-", U+00A0 and U+202F a space; nothing else changes.
    static std::string sanitizeModelUnicode(std::string_view text);
    // True when the text holds one of the sixteen Polish diacritic letters (ó is not one of them).
    static bool containsHallucinationSignal(std::string_view text);
    // "ru" or "en" when more than four ASCII Latin and basic Cyrillic letters are counted and one
    // script has strictly more than 70 % of them (Cyrillic tested first); otherwise absent.
    static std::optional<std::string> detectDominantLanguage(std::string_view text);
    // The prompt followed by the rule that pins the output to "en" or "ru"; unchanged otherwise.
    static std::string appendLanguageConstraint(std::string_view prompt, const std::optional<std::string>& language);
    // True when the lower-cased body names "response_format" or "response format".
    static bool mentionsResponseFormatParam(std::string_view body);

    struct TrackingTuple {
        std::string provider;
        std::string model;
        std::string tier;
        friend bool operator==(const TrackingTuple&, const TrackingTuple&) = default;
    };
    // The usage labels of a direct call to the row.
    static TrackingTuple trackingTuple(const Provider& provider);

private:
    friend class CascadeLLMServiceTestAccess;

    // How one call reaches its provider: the URL, the bearer, and the labels of its logs and event.
    struct Route;
    // The road a cascade row takes under the routing, with its key or proxy path.
    struct Attempt;

    // Absent when the row is skipped (logged): not proxiable, no own-key slot, or no key.
    platform::Task<std::optional<Attempt>> attemptFor(const Provider& provider,
                                                      std::optional<AIProxyConfig> routing) const;

    platform::Task<std::string> cascadeCall(std::string system, std::string user, std::string operation,
                                            std::string normalizationFormat);
    platform::Task<std::string> callProvider(const Provider& provider, std::string apiKey, std::string system,
                                             std::string user, std::optional<std::string> operation,
                                             std::string normalizationFormat);
    platform::Task<std::string> callProviderViaProxy(const Provider& provider, std::string proxyPath,
                                                     AIProxyConfig proxyConfig, std::string system, std::string user,
                                                     std::optional<std::string> operation,
                                                     std::string normalizationFormat);
    // One request along the route; the completion text, trimmed.
    platform::Task<std::string> call(const Provider& provider, Route route, std::string system, std::string user,
                                     std::optional<std::string> operation, std::string normalizationFormat);

    // Logs and throws the CascadeLLMError of a response that is not a success.
    void rejectFailure(const Provider& provider, const Route& route, const platform::HttpResponse& response) const;
    // The usage event of a successful call, labelled by its route and the routing at this moment.
    void recordUsage(const Provider& provider, const Route& route, const std::string& operation,
                     const std::optional<ChatResponse::Usage>& tokens, std::chrono::milliseconds latency) const;

    const Provider* row(std::string_view providerName) const;
    // One row's health probe.
    platform::Task<ProviderStatus> probe(const Provider& provider);

    CloudConnection cloud_;
    CloudPrompts& prompts_;
    std::vector<Provider> providers_;
    platform::Logger log_;

    mutable std::mutex healthMutex_;
    std::vector<ProviderStatus> lastHealthCheck_;
    std::optional<std::chrono::system_clock::time_point> lastHealthCheckDate_;
};

} // namespace tarnwell
