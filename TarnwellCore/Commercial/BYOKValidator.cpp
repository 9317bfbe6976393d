/*
 * Builds a one-token chat request for a provider, sends it over a shared transport and turns the
 * HTTP status into a verdict on the key. The two public functions differ only in host, path, model
 * and whether a temperature goes along; both hand their request to validate. It takes an optional
 * so that an unusable URL is settled there too, and it passes only positive statuses on to
 * classify.
 */
#include "TarnwellCore/Commercial/BYOKValidator.hpp"

#include <nlohmann/json.hpp>

#include <optional>

#include "Platform/Foundation/Logger.hpp"
#include "Platform/Net/HttpError.hpp"
#include "Platform/Net/Url.hpp"
#include "TarnwellCore/Sync/CloudTransport.hpp"

namespace tarnwell::BYOKValidator {
namespace {

constexpr std::string_view groqPath = "/openai/v1/chat/completions";
constexpr std::string_view geminiPath = "/v1beta/openai/chat/completions";

const platform::Logger& log()
{
    static const platform::Logger logger("com.tarnwell.core", "byok");
    return logger;
}

const CloudTransport& session()
{
    static const CloudTransport transport(
        platform::HttpSessionConfiguration{.requestTimeout = requestTimeout, .resourceTimeout = resourceTimeout});
    return transport;
}

// Absent when the host and path do not form a URL.
std::optional<platform::HttpRequest> probeRequest(std::string_view host, std::string_view path, const std::string& key,
                                                  std::string_view model, bool withTemperature)
{
    const auto url = platform::Url::parse(std::string(host) + std::string(path));
    if (!url) {
        return std::nullopt;
    }
    // The explicit array() makes messages a list; the inner braces, pairs that start with a
    // string, become its single object.
    nlohmann::json body{{"model", model},
                        {"max_tokens", 1},
                        {"messages", nlohmann::json::array({{{"role", "user"}, {"content", "hi"}}})}};
    // Without the flag the key is left out of the body altogether, not sent as null.
    if (withTemperature) {
        body["temperature"] = 0;
    }
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url->string();
    request.headers.set("Authorization", "Bearer " + key);
    request.headers.set("Content-Type", "application/json");
    request.body = body.dump();
    return request;
}

// Expects a positive status, since validate deals with the others first. A redirect such as 302
// that reaches this point falls through to vendorError like a 500.
BYOKValidationResult classify(const std::string& vendor, long status)
{
    if (status >= 200 && status <= 299) {
        log().notice("[BYOK] vendor=%{public}s outcome=valid status=%{public}ld", vendor, status);
        return BYOKValidationResult::valid();
    }
    if (status == 401 || status == 403) {
        log().notice("[BYOK] vendor=%{public}s outcome=invalid status=%{public}ld", vendor, status);
        return BYOKValidationResult::invalid();
    }
    if (status == 429) {
        log().notice("[BYOK] vendor=%{public}s outcome=throttled status=%{public}ld", vendor, status);
        return BYOKValidationResult::throttled();
    }
    log().error("[BYOK] vendor=%{public}s outcome=vendorError status=%{public}ld", vendor, status);
    // The only case that keeps the number: 503 becomes {vendorError, 503}, while 401 and 403 can
    // no longer be told apart in the result.
    return BYOKValidationResult::vendorError(static_cast<int>(status));
}

// Takes the request by value so that it lives in the coroutine frame across the suspension.
platform::Task<BYOKValidationResult> validate(std::optional<platform::HttpRequest> request)
{
    if (!request) {
        co_return BYOKValidationResult::networkError();
    }
    // Read before the request is moved into send, after which its url can no longer be relied on.
    const auto url = platform::Url::parse(request->url);
    const std::string vendor = url && !url->host().empty() ? url->host() : "unknown";
    std::string errorCode = "n/a";
    // Only HttpError becomes a result here; another exception, such as a cancellation, passes
    // through to whoever awaits the task.
    try {
        auto sending = session().send(std::move(*request));
        const auto response = co_await std::move(sending);
        if (response.status <= 0) {
            log().error("[BYOK] vendor=%{public}s outcome=networkError reason=non-HTTP-response", vendor);
            co_return BYOKValidationResult::networkError();
        }
        co_return classify(vendor, response.status);
    } catch (const platform::HttpError& error) {
        // Kept for the log line after the try block, because the networkError result has no room
        // for the reason.
        errorCode = std::to_string(static_cast<int>(error.code()));
    }
    log().error("[BYOK] vendor=%{public}s outcome=networkError urlErrorCode=%{public}s", vendor, errorCode);
    co_return BYOKValidationResult::networkError();
}

} // namespace

platform::Task<BYOKValidationResult> validateGroqKey(std::string key, CloudHosts hosts)
{
    auto probing = validate(probeRequest(hosts.groq, groqPath, key, groqProbeModel, true));
    co_return co_await std::move(probing);
}

platform::Task<BYOKValidationResult> validateGeminiKey(std::string key, CloudHosts hosts)
{
    auto probing = validate(probeRequest(hosts.gemini, geminiPath, key, geminiProbeModel, false));
    co_return co_await std::move(probing);
}

} // namespace tarnwell::BYOKValidator
