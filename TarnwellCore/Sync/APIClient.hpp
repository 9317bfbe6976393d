#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Net/HttpClient.hpp"
#include "Platform/Net/Url.hpp"
#include "Platform/Net/UrlComponents.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Sync/APIError.hpp"
#include "TarnwellCore/Sync/AccountDeletionResult.hpp"
#include "TarnwellCore/Sync/AdapterInfo.hpp"
#include "TarnwellCore/Sync/PromptConfig.hpp"
#include "TarnwellCore/Sync/PromptConfigUpdate.hpp"
#include "TarnwellCore/Sync/ServerStats.hpp"
#include "TarnwellCore/Sync/SyncPreference.hpp"
#include "TarnwellCore/Sync/SyncRecord.hpp"
#include "TarnwellCore/Sync/SyncResponse.hpp"
#include "TarnwellCore/Sync/TrainingStatusResponse.hpp"
#include "TarnwellCore/Sync/UsageSummary.hpp"
#include "TarnwellCore/Sync/UsageTracker.hpp"
#include "TarnwellCore/Sync/WireJson.hpp"
#include "TarnwellCore/Weekly/SuggestionPatchResult.hpp"
#include "TarnwellCore/Weekly/SuggestionStatus.hpp"
#include "TarnwellCore/Weekly/WeeklyAPIClient.hpp"
#include "TarnwellCore/Weekly/WeeklyReport.hpp"

namespace tarnwell {

// The client of the service's own HTTP API. It holds no mutable state: one instance serves any
// number of concurrent calls. It never retries: each call sends at most one request.
//
// Calls are tasks. Transport failures (offline, host not found, time-out, TLS) reach the caller as
// the session's platform::HttpError unchanged, a cancelled call ends at once with
// platform::CancellationError, and a status the endpoint does not accept is APIError. Unless an
// endpoint says otherwise, any status from 200 to 299 is success and any other one prints
// "[APIClient] HTTP <status>: <body>" (its first WireJson::loggedBodyCharacters characters) and throws
// APIError::httpError. An answer longer than WireJson::maximumBodyBytes ends the call with
// platform::HttpError dataLengthExceedsMaximum as it arrives. A body that cannot be encoded
// (a non-finite number, text that is not UTF-8) throws nlohmann::json::exception before anything is
// sent; an answer that does not decode throws nlohmann::json::exception.
//
// Routed endpoints send the identity of the current provider routing as bearer when routing is
// configured (read once per call), else the client's token; client endpoints always send the
// client's token.
class APIClient final : public WeeklyAPIClient {
public:
    // One entry of a diagnostics upload: text keys with any JSON values.
    using DiagnosticsRecord = std::map<std::string, nlohmann::json>;

    static constexpr std::chrono::seconds sessionRequestTimeout{30};
    static constexpr std::chrono::seconds sessionResourceTimeout{60};
    static constexpr std::chrono::seconds getTimeout{15};
    static constexpr std::chrono::seconds bodyTimeout{30};

    // Throws std::invalid_argument when `baseURL` is not an absolute URL; only its scheme, host and
    // port are used. `token` is the bearer when no routed one applies (may be empty).
    APIClient(std::string_view baseURL, std::string token);

    // GET "/health", client bearer: true exactly when the answer's status is "ok".
    platform::Task<bool> health() const;
    // POST "/v1/sync/upload" with the routed identity when routing is configured, else POST
    // "/sync/upload" with the client's token; one reading of the routing chooses both.
    platform::Task<SyncResponse> uploadRecords(std::string deviceId, std::vector<SyncRecord> records) const;
    // DELETE "/v1/sync/history", routed: the number of records the server deleted. Any status
    // outside 200 to 299 is httpError, not logged.
    platform::Task<std::int64_t> deleteServerHistory() const;
    // DELETE "/v1/identity/account", routed. 404: nothing deleted, already deleted. 200 to 299: the
    // sum of the deleted counts (0 when the answer does not decode; saturated at the largest
    // integer). Any other status is httpError, not logged.
    platform::Task<AccountDeletionResult> deleteAccount() const;
    // GET "/v1/sync/preferences", routed.
    platform::Task<SyncPreference> getSyncPreference() const;
    // PUT "/v1/sync/preferences" {"syncEnabled": enabled}, routed: the preference the server keeps.
    platform::Task<SyncPreference> setSyncPreference(bool enabled) const;
    // GET "/stats", routed.
    platform::Task<ServerStats> stats() const;
    // GET "/config/prompts", routed.
    platform::Task<PromptConfig> getPromptConfig() const;
    // PUT "/config/prompts", routed. 409 throws APIError::conflict; any other status outside 200 to
    // 299 is httpError, not logged.
    platform::Task<PromptConfig> putPromptConfig(PromptConfigUpdate update) const;
    // GET "/weekly-reports/latest", routed: absent on 204 (no report yet, the body is not read);
    // any other status outside 200 to 299 is httpError, not logged.
    platform::Task<std::optional<WeeklyReport>> getLatestWeeklyReport() const override;
    // Ids and weeks in a path are percent-encoded as one segment each.
    // PATCH "/weekly-reports/suggestions/<id>" {"status", "expected_config_version" when given},
    // routed. Exactly 200: ok with the updated suggestion; 404: notFound; 409: conflict; any other
    // status, 201 to 299 included, is httpError (not logged; a body that is not UTF-8 reads as "").
    platform::Task<SuggestionPatchResult>
    patchSuggestion(std::string id, SuggestionStatus status,
                    std::optional<std::int64_t> expectedConfigVersion) const override;
    // POST "/weekly-reports/generate" "{}", routed.
    platform::Task<WeeklyReport> generateReportNow() const override;
    // POST "/weekly-reports/<week>/retry" "{}", routed: whether the status was exactly 200. Throws
    // only for transport failures and responses that are not HTTP.
    platform::Task<bool> reviveReport(std::string week) const override;
    // POST "/device-tokens/register" {"token", "platform"}, client bearer; the answer is ignored.
    platform::Task<void> registerDeviceToken(std::string token, std::string platform) const override;
    // POST "/usage/report" {"device_id", "events"}, routed; the answer is ignored.
    platform::Task<void> reportUsage(std::string deviceId, std::vector<UsageTracker::Event> events) const;
    // GET "/usage/summary?range=<range>" and, when `byDevice`, "&by_device=1"; routed.
    platform::Task<UsageSummary> getUsageSummary(UsageSummary::Range range, bool byDevice) const;

    // Endpoints the application does not call.
    // GET "/weekly-reports?limit=<limit>&offset=<offset>", routed: the answer's "items".
    platform::Task<std::vector<WeeklyReport>> listWeeklyReports(std::int64_t limit, std::int64_t offset) const override;
    // GET "/weekly-reports/<week>", client bearer.
    platform::Task<WeeklyReport> getWeeklyReport(std::string week) const;
    // DELETE "/weekly-reports?before=<week>", client bearer; httpError not logged.
    platform::Task<void> deleteReports(std::string before) const;
    // DELETE "/weekly-reports/all", client bearer; httpError not logged.
    platform::Task<void> deleteAllReports() const;
    // GET "/training/status", client bearer.
    platform::Task<TrainingStatusResponse> trainingStatus() const;
    // GET "/adapters/latest", client bearer: absent when the body is exactly "null".
    platform::Task<std::optional<AdapterInfo>> latestAdapter() const;
    // GET "/adapters/download/<version>", client bearer: the body bytes unchanged.
    platform::Task<std::string> downloadAdapter(std::int64_t version) const;
    // POST "/v1/diag/taps" and "/v1/diag/mem" {"records": records} with the routed identity only:
    // without routing nothing is sent and the call succeeds.
    platform::Task<void> uploadDeadTaps(std::vector<DiagnosticsRecord> records) const;
    platform::Task<void> uploadMemSamples(std::vector<DiagnosticsRecord> records) const;

private:
    friend class APIClientTestAccess;

    using QueryItems = std::vector<platform::UrlComponents::QueryItem>;

    // The base's scheme, host and port with `path` and `query` in order. Paths are given
    // percent-encoded, from the root: endpoint names as they are, text from elsewhere (an id, a
    // week) through segment().
    std::string buildURL(std::string_view path, const QueryItems& query) const;
    // `text` encoded as one path segment: an id holding "/" or ".." cannot address another endpoint.
    static std::string segment(std::string_view text);

    // The routing's bearer UUID when routing is configured, read once per call.
    static std::optional<std::string> routedBearer();

    platform::HttpRequest makeRequest(std::string method, std::string_view path, const QueryItems& query,
                                      const std::optional<std::string>& bearerOverride,
                                      std::optional<std::string> body) const;

    // A GET checked by checkResponse; returns the body.
    platform::Task<std::string> get(std::string path, QueryItems query,
                                    std::optional<std::string> bearerOverride) const;
    // The same GET without judging the status: the body and the status code.
    platform::Task<std::pair<std::string, int>> getWithCode(std::string path, QueryItems query,
                                                            std::optional<std::string> bearerOverride) const;
    // A request with a JSON body and the given method ("POST" or "PUT"), checked by checkResponse.
    // A body that cannot be encoded throws before anything is sent.
    template <typename Body>
    platform::Task<std::string> post(std::string path, Body body, std::string method,
                                     std::optional<std::string> bearerOverride) const
    {
        const nlohmann::ordered_json json = body;
        co_return co_await sendChecked(
            makeRequest(std::move(method), path, {}, bearerOverride, WireJson::requestBodyText(json)));
    }
    // A DELETE or body request sent and judged by the endpoint itself.
    platform::Task<platform::HttpResponse> sendInline(std::string method, std::string path, QueryItems query,
                                                      std::optional<std::string> bearerOverride,
                                                      std::optional<std::string> body = std::nullopt) const;
    // The diagnostics uploads: routed only, serialised as they are.
    platform::Task<void> uploadDiagnostics(std::string path, std::vector<DiagnosticsRecord> records) const;

    platform::Task<std::string> sendChecked(platform::HttpRequest request) const;
    // The transfer runs on the blocking pool; cancelling the task stops it at once.
    platform::Task<platform::HttpResponse> send(platform::HttpRequest request) const;

    // Success is 200 to 299; anything else prints "[APIClient] HTTP <status>: <text>" and throws
    // APIError::httpError. A response without a status is APIError::invalidResponse.
    static void checkResponse(const platform::HttpResponse& response);
    // The same rule for endpoints that judge the status themselves: no log line.
    static void checkStatusQuietly(const platform::HttpResponse& response);
    // The body decoded as T; the body must be a JSON object.
    template <typename T>
    static T decode(const std::string& body)
    {
        return WireJson::parseObject(body).get<T>();
    }
    // The body as text: itself when valid UTF-8, else `replacement`.
    static std::string bodyText(const std::string& body, std::string_view replacement = "no body");

    platform::Url baseURL_;
    std::string token_;
    std::shared_ptr<const platform::HttpClient> session_;
};

} // namespace tarnwell
