#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport/HttpTestServer.hpp"

namespace tarnwell::weekly_test {

// The text of a report as the server sends it; `pending` and `decided` suggestions in that order.
inline std::string reportJson(const std::string& week, const std::string& status, int pending = 0, int decided = 0)
{
    std::string suggestions;
    for (int index = 0; index < pending + decided; ++index) {
        suggestions += std::string(index == 0 ? "" : ",") + R"({"id":"s)" + std::to_string(index) +
                       R"(","type":"term","payload_json":"{}","status":")" +
                       (index < pending ? "pending" : "accepted") + R"("})";
    }
    return R"({"week_start":")" + week + R"(","status":")" + status +
           R"(","retry_count":0,"records_dropped":0,"suggestions":[)" + suggestions + "]}";
}

// Answers GET "/weekly-reports/latest" from a script, one reply per request in order; the last
// reply repeats while the script has no more.
class LatestReportScript {
public:
    explicit LatestReportScript(platform::HttpTestServer& server)
    {
        server.route("GET", "/weekly-reports/latest", [this](const platform::HttpTestServer::RecordedRequest&) {
            const std::lock_guard lock(mutex_);
            return replies_[std::min(served_++, replies_.size() - 1)];
        });
    }

    void then(int status, std::string body = {})
    {
        const std::lock_guard lock(mutex_);
        replies_.push_back(platform::HttpTestServer::Response{.status = status, .body = std::move(body)});
    }
    void thenReport(const std::string& body) { then(200, body); }

private:
    std::mutex mutex_;
    std::vector<platform::HttpTestServer::Response> replies_;
    std::size_t served_ = 0;
};

} // namespace tarnwell::weekly_test
