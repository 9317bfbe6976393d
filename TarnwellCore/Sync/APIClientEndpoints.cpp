// The endpoints of the service's own API: path, bearer, body and how each reads its answer.
#include "TarnwellCore/Sync/APIClient.hpp"

#include <limits>

#include "TarnwellCore/Sync/APIClientBodies.hpp"
#include "TarnwellCore/Sync/EmptyBody.hpp"
#include "TarnwellCore/Sync/HealthResponse.hpp"
#include "TarnwellCore/Sync/SyncRequest.hpp"

namespace tarnwell {
namespace {

constexpr int kNotFound = 404;
constexpr int kConflict = 409;
constexpr int kOK = 200;
constexpr int kNoContent = 204;

SyncPreference preferenceFrom(const APIClientBodies::SyncPreferenceResponse& response)
{
    return SyncPreference{.enabled = response.syncEnabled, .updatedAt = response.updatedAt};
}

// Counts the server might report beyond the integer range must not stop the process.
std::int64_t saturatingSum(const std::map<std::string, std::int64_t>& counts)
{
    std::int64_t sum = 0;
    for (const auto& [kind, count] : counts) {
        // An addition overflows only when both operands have the same sign, so the sign of count
        // alone tells which limit was passed: a sum at the maximum plus 1 returns the maximum. The
        // builtin stores the wrapped value in sum on overflow, so sum must not be used after that,
        // and returning at once also means later counts of the opposite sign are not applied.
        if (__builtin_add_overflow(sum, count, &sum)) {
            return count > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        }
    }
    return sum;
}

} // namespace

platform::Task<bool> APIClient::health() const
{
    const auto body = co_await get("/health", {}, std::nullopt);
    // A status text other than "ok" gives false, while an exception from get or decode passes on
    // to the caller. Callers that want a plain yes or no must handle both.
    co_return decode<HealthResponse>(body).status == "ok";
}

platform::Task<SyncResponse> APIClient::uploadRecords(std::string deviceId, std::vector<SyncRecord> records) const
{
    // The bearer is obtained once and kept, because its presence also picks the path: the /v1
    // route goes with a bearer, the other route without one. The path has to be chosen before the
    // bearer is moved into post, and a second lookup could disagree with the first.
    auto bearer = routedBearer();
    std::string path = bearer ? "/v1/sync/upload" : "/sync/upload";
    SyncRequest request{.device_id = std::move(deviceId), .records = std::move(records)};
    const auto body = co_await post(std::move(path), std::move(request), "POST", std::move(bearer));
    co_return decode<SyncResponse>(body);
}

platform::Task<std::int64_t> APIClient::deleteServerHistory() const
{
    const auto response = co_await sendInline("DELETE", "/v1/sync/history", {}, routedBearer());
    // sendInline hands back the response with its status unjudged, so the check must come before
    // the body is decoded as a success answer.
    checkStatusQuietly(response);
    co_return decode<APIClientBodies::DeleteHistoryResponse>(response.body).deleted;
}

platform::Task<AccountDeletionResult> APIClient::deleteAccount() const
{
    const auto response = co_await sendInline("DELETE", "/v1/identity/account", {}, routedBearer());
    // Tested ahead of the general status check so that repeating a deletion ends as a result and
    // not as an error.
    if (response.status == kNotFound) {
        co_return AccountDeletionResult{.deletedRowCount = 0, .alreadyDeleted = true};
    }
    checkStatusQuietly(response);
    // Starts with an empty map, and a failed decode leaves it so, which makes the sum 0. An answer
    // of {"deleted": {"a": 2, "b": 3}} gives a deletedRowCount of 5. The try block covers only the
    // decoding; a rejected status has already left this method.
    APIClientBodies::DeleteAccountResponse answer;
    try {
        answer = decode<APIClientBodies::DeleteAccountResponse>(response.body);
    } catch (const nlohmann::json::exception&) {
        // The account is gone either way; an unreadable answer counts as nothing deleted.
    }
    co_return AccountDeletionResult{.deletedRowCount = saturatingSum(answer.deleted), .alreadyDeleted = false};
}

platform::Task<SyncPreference> APIClient::getSyncPreference() const
{
    const auto body = co_await get("/v1/sync/preferences", {}, routedBearer());
    co_return preferenceFrom(decode<APIClientBodies::SyncPreferenceResponse>(body));
}

platform::Task<SyncPreference> APIClient::setSyncPreference(bool enabled) const
{
    const APIClientBodies::SyncPreferenceBody request{.syncEnabled = enabled};
    const auto body = co_await post("/v1/sync/preferences", request, "PUT", routedBearer());
    // The caller gets the state the server reports after the change, with its updatedAt, and not
    // an echo of the argument.
    co_return preferenceFrom(decode<APIClientBodies::SyncPreferenceResponse>(body));
}

platform::Task<ServerStats> APIClient::stats() const
{
    const auto body = co_await get("/stats", {}, routedBearer());
    co_return decode<ServerStats>(body);
}

platform::Task<PromptConfig> APIClient::getPromptConfig() const
{
    const auto body = co_await get("/config/prompts", {}, routedBearer());
    co_return decode<PromptConfig>(body);
}

platform::Task<PromptConfig> APIClient::putPromptConfig(PromptConfigUpdate update) const
{
    const nlohmann::ordered_json json = update;
    // Unlike post, which is given the body object, sendInline takes finished text, so the body is
    // serialized here. This route is used because the 409 below must be told apart by its status.
    auto text = WireJson::requestBodyText(json);
    const auto response = co_await sendInline("PUT", "/config/prompts", {}, routedBearer(), std::move(text));
    // Must precede the general check, so that callers can recognize a concurrent change by the
    // error's kind and reload the configuration.
    if (response.status == kConflict) {
        throw APIError::conflict();
    }
    checkStatusQuietly(response);
    co_return decode<PromptConfig>(response.body);
}

platform::Task<std::optional<WeeklyReport>> APIClient::getLatestWeeklyReport() const
{
    const auto [body, status] = co_await getWithCode("/weekly-reports/latest", {}, routedBearer());
    // 204 lies inside the accepted 200 to 299 range, so it has to be handled first; otherwise its
    // empty body would reach decode and fail instead of meaning that there is no report.
    if (status == kNoContent) {
        co_return std::nullopt;
    }
    if (status < 200 || status > 299) {
        throw APIError::httpError(status, bodyText(body));
    }
    co_return decode<WeeklyReport>(body);
}

platform::Task<SuggestionPatchResult>
APIClient::patchSuggestion(std::string id, SuggestionStatus status,
                           std::optional<std::int64_t> expectedConfigVersion) const
{
    const APIClientBodies::SuggestionPatchBody patch{.status = std::string(to_string(status)),
                                                     .expected_config_version = expectedConfigVersion};
    const nlohmann::ordered_json json = patch;
    auto text = WireJson::requestBodyText(json);
    const auto response =
        co_await sendInline("PATCH", "/weekly-reports/suggestions/" + segment(id), {}, routedBearer(), std::move(text));
    // Missing suggestions and version conflicts are ordinary outcomes returned as values; other
    // statuses throw. Success is exactly 200, so even a 204 ends in the default branch.
    switch (response.status) {
    case kOK:
        co_return SuggestionPatchResult::ok(decode<WeeklySuggestion>(response.body));
    case kNotFound:
        co_return SuggestionPatchResult::notFound();
    case kConflict:
        co_return SuggestionPatchResult::conflict();
    default:
        throw APIError::httpError(response.status, bodyText(response.body, ""));
    }
}

platform::Task<WeeklyReport> APIClient::generateReportNow() const
{
    const auto body = co_await post("/weekly-reports/generate", EmptyBody{}, "POST", routedBearer());
    co_return decode<WeeklyReport>(body);
}

platform::Task<bool> APIClient::reviveReport(std::string week) const
{
    const nlohmann::ordered_json json = EmptyBody{};
    auto text = WireJson::requestBodyText(json);
    const auto response =
        co_await sendInline("POST", "/weekly-reports/" + segment(week) + "/retry", {}, routedBearer(), std::move(text));
    // No status throws here: 200 is true, and anything else, such as 202, 404 or 500, is false.
    // The answer body is not read, so the caller must fetch the report separately.
    co_return response.status == kOK;
}

platform::Task<void> APIClient::registerDeviceToken(std::string token, std::string platform) const
{
    APIClientBodies::DeviceTokenBody request{.token = std::move(token), .platform = std::move(platform)};
    // Sent without a bearer; the answer body is ignored, and completing without an exception is
    // the only sign of success.
    co_await post("/device-tokens/register", std::move(request), "POST", std::nullopt);
}

platform::Task<void> APIClient::reportUsage(std::string deviceId, std::vector<UsageTracker::Event> events) const
{
    APIClientBodies::UsageReportBody request{.device_id = std::move(deviceId), .events = std::move(events)};
    co_await post("/usage/report", std::move(request), "POST", routedBearer());
}

platform::Task<UsageSummary> APIClient::getUsageSummary(UsageSummary::Range range, bool byDevice) const
{
    QueryItems query;
    query.push_back({.name = "range", .value = std::string(to_string(range))});
    // The parameter is left out when byDevice is false, not sent as 0.
    if (byDevice) {
        query.push_back({.name = "by_device", .value = "1"});
    }
    const auto body = co_await get("/usage/summary", std::move(query), routedBearer());
    co_return decode<UsageSummary>(body);
}

platform::Task<std::vector<WeeklyReport>> APIClient::listWeeklyReports(std::int64_t limit, std::int64_t offset) const
{
    QueryItems query;
    // Both numbers go out as given, with no range check on this side.
    query.push_back({.name = "limit", .value = std::to_string(limit)});
    query.push_back({.name = "offset", .value = std::to_string(offset)});
    const auto body = co_await get("/weekly-reports", std::move(query), routedBearer());
    const auto document = WireJson::parseObject(body);
    const auto& items = WireJson::required(document, "items");
    // The vector conversion would also reject a non-array, but this error names the key. An empty
    // array gives an empty list, and one unreadable report fails the whole call.
    if (!items.is_array()) {
        throw nlohmann::json::type_error::create(302, "\"items\" must be an array", &items);
    }
    co_return items.get<std::vector<WeeklyReport>>();
}

platform::Task<WeeklyReport> APIClient::getWeeklyReport(std::string week) const
{
    const auto body = co_await get("/weekly-reports/" + segment(week), {}, std::nullopt);
    co_return decode<WeeklyReport>(body);
}

platform::Task<void> APIClient::deleteReports(std::string before) const
{
    QueryItems query;
    query.push_back({.name = "before", .value = std::move(before)});
    const auto response = co_await sendInline("DELETE", "/weekly-reports", std::move(query), std::nullopt);
    checkStatusQuietly(response);
}

platform::Task<void> APIClient::deleteAllReports() const
{
    const auto response = co_await sendInline("DELETE", "/weekly-reports/all", {}, std::nullopt);
    checkStatusQuietly(response);
}

platform::Task<TrainingStatusResponse> APIClient::trainingStatus() const
{
    const auto body = co_await get("/training/status", {}, std::nullopt);
    co_return decode<TrainingStatusResponse>(body);
}

platform::Task<std::optional<AdapterInfo>> APIClient::latestAdapter() const
{
    const auto body = co_await get("/adapters/latest", {}, std::nullopt);
    // Compared as raw text before decoding, since a JSON null has no fields to fill an AdapterInfo
    // from.
    if (body == "null") {
        co_return std::nullopt;
    }
    co_return decode<AdapterInfo>(body);
}

platform::Task<std::string> APIClient::downloadAdapter(std::int64_t version) const
{
    // The body is returned undecoded; std::string keeps its length, so zero bytes within it
    // survive.
    co_return co_await get("/adapters/download/" + std::to_string(version), {}, std::nullopt);
}

platform::Task<void> APIClient::uploadDeadTaps(std::vector<DiagnosticsRecord> records) const
{
    co_await uploadDiagnostics("/v1/diag/taps", std::move(records));
}

platform::Task<void> APIClient::uploadMemSamples(std::vector<DiagnosticsRecord> records) const
{
    co_await uploadDiagnostics("/v1/diag/mem", std::move(records));
}

platform::Task<void> APIClient::uploadDiagnostics(std::string path, std::vector<DiagnosticsRecord> records) const
{
    auto bearer = routedBearer();
    // Without a bearer nothing is sent and the records are dropped, yet the task completes
    // normally. Callers cannot take completion as proof of delivery.
    if (!bearer) {
        co_return;
    }
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["records"] = nlohmann::ordered_json::array();
    for (const auto& record : records) {
        // The reference points into the array and may dangle once the next element is added, so it
        // is used only within this pass. A record without fields still produces an empty object.
        auto& entry = json["records"].emplace_back(nlohmann::ordered_json::object());
        for (const auto& [key, value] : record) {
            entry[key] = value;
        }
    }
    auto text = WireJson::requestBodyText(json);
    co_await sendChecked(makeRequest("POST", path, {}, bearer, std::move(text)));
}

} // namespace tarnwell
