#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Net/HttpClient.hpp"
#include "Platform/Net/Url.hpp"
#include "Platform/Net/UrlComponents.hpp"
#include "Platform/Runtime/RunBlocking.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellCore/Sync/APIError.hpp"

namespace tarnwell {

// The client of the service's own HTTP API. It holds no mutable state: one instance serves any
// number of concurrent calls. It never retries: each call sends at most one request.
//
// Calls are tasks. Transport failures (offline, host not found, time-out, TLS) reach the caller as
// the session's platform::HttpError unchanged, a cancelled call ends at once with
// platform::CancellationError, and a status the endpoint does not accept is APIError.
class APIClient {
public:
    static constexpr std::chrono::seconds sessionRequestTimeout{30};
    static constexpr std::chrono::seconds sessionResourceTimeout{60};
    static constexpr std::chrono::seconds getTimeout{15};
    static constexpr std::chrono::seconds bodyTimeout{30};

    // Throws std::invalid_argument when `baseURL` is not an absolute URL; only its scheme, host and
    // port are used. `token` is the bearer when no routed one applies (may be empty). Transfers
    // block a thread of `blockingPool`, which must outlive the client's calls.
    APIClient(std::string_view baseURL, std::string token,
              platform::Executor& blockingPool = platform::ThreadPool::shared());

private:
    friend class APIClientTestAccess;

    using QueryItems = std::vector<platform::UrlComponents::QueryItem>;

    // The base's scheme, host and port with `path` (unencoded, from the root) and `query` in order.
    std::string buildURL(std::string_view path, const QueryItems& query) const;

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
                                     std::optional<std::string> bearerOverride) const {
        const nlohmann::ordered_json json = body;
        co_return co_await sendChecked(makeRequest(std::move(method), path, {}, bearerOverride, json.dump()));
    }

    platform::Task<std::string> sendChecked(platform::HttpRequest request) const;
    // The transfer runs on the blocking pool; cancelling the task stops it at once.
    platform::Task<platform::HttpResponse> send(platform::HttpRequest request) const;

    // Success is 200 to 299; anything else prints "[APIClient] HTTP <status>: <text>" and throws
    // APIError::httpError. A response without a status is APIError::invalidResponse.
    static void checkResponse(const platform::HttpResponse& response);
    // The body as text: itself when valid UTF-8, else `replacement`.
    static std::string bodyText(const std::string& body, std::string_view replacement = "no body");

    platform::Url baseURL_;
    std::string token_;
    std::shared_ptr<const platform::HttpClient> session_;
    platform::Executor* blockingPool_;
};

} // namespace tarnwell
