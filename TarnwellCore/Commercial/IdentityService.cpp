/*
 * Announces a device identity to the service with one POST and reports the outcome only through
 * the log. `registerIfNeeded` runs in stages: parse the address, encode the body, send, then check
 * the status. Each stage that fails logs its own message and ends the coroutine, so later stages
 * can rely on what the earlier ones produced. The caller gets no result and must not take a
 * finished call as proof of registration.
 */
#include "TarnwellCore/Commercial/IdentityService.hpp"

#include <nlohmann/json.hpp>

#include "Platform/Foundation/Logger.hpp"
#include "Platform/Foundation/Text.hpp"
#include "Platform/Net/HttpError.hpp"
#include "Platform/Net/Url.hpp"
#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {
namespace {

constexpr int kRegistered = 200;
constexpr std::size_t kLoggedBodyCharacters = 200;

const platform::Logger& identityLog()
{
    static const platform::Logger logger("com.tarnwell.core", "identity");
    return logger;
}

// The registration body; its keys are camel case, unlike the service's other routes.
std::string registerBody(const std::string& platform, const std::optional<std::string>& appVersion,
                         const std::optional<std::string>& buildNumber)
{
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["platform"] = platform;
    WireJson::putIfPresent(body, "appVersion", appVersion);
    WireJson::putIfPresent(body, "buildNumber", buildNumber);
    return WireJson::requestBodyText(body);
}

} // namespace

IdentityService& IdentityService::shared()
{
    static IdentityService service;
    return service;
}

IdentityService::IdentityService()
    : session_({.requestTimeout = requestTimeout, .resourceTimeout = resourceTimeout})
{
}

// The strings are taken by value because a coroutine can outlive the arguments of its caller; the
// copies live in its frame across the `co_await`.
platform::Task<void> IdentityService::registerIfNeeded(std::string uuid, std::string baseURL, std::string platformName,
                                                       std::optional<std::string> appVersion,
                                                       std::optional<std::string> buildNumber) const
{
    const auto address = platform::Url::parse(baseURL + "/v1/identity/register");
    if (!address) {
        identityLog().error("register: invalid baseURL: %{public}s", baseURL);
        co_return;
    }
    platform::HttpRequest request{.method = "POST", .url = address->string()};
    request.headers.set("Authorization", "Bearer " + uuid);
    request.headers.set("Content-Type", "application/json");
    request.timeout = requestTimeout;
    request.maximumBodySize = WireJson::maximumBodyBytes;
    // nlohmann reports text it cannot serialise by throwing, so encoding is caught here, before
    // anything is sent.
    try {
        request.body = registerBody(platformName, appVersion, buildNumber);
    } catch (const nlohmann::json::exception& error) {
        identityLog().error("register: encode error: %{public}s", error.what());
        co_return;
    }

    platform::HttpResponse response;
    // Only HttpError is caught, which lets the cancellation of the caller pass through instead of
    // being logged as a failed registration.
    try {
        response = co_await session_.send(std::move(request));
    } catch (const platform::HttpError& error) {
        identityLog().error("register error (non-fatal): %{public}s", error.what());
        co_return;
    }
    // Checked before the comparison below, which would otherwise log such a reply as an HTTP
    // status.
    if (response.status <= 0) {
        identityLog().error("register: invalid response (not HTTPURLResponse)");
        co_return;
    }
    // Stricter than the usual 2xx test: a 204, for example, is logged as a failure.
    if (response.status != kRegistered) {
        identityLog().error("register: HTTP %{public}ld: %{public}s", response.status,
                            platform::Text::wellFormedPrefix(response.body, kLoggedBodyCharacters).value_or(""));
        co_return;
    }
    identityLog().info("register: identity registered");
}

} // namespace tarnwell
