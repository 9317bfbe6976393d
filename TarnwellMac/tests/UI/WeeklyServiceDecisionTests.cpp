/*
 * Accepts one suggestion through the card model, the source adapter, the real report service and
 * an HTTP client, against a loopback server that refuses the first PATCH. The server's request log
 * then shows the whole exchange: refused PATCH, configuration fetch, second PATCH, report refresh.
 * The routes must be in place before accept() runs, as the service's requests go to them.
 */
#include "VocabularyFixture.hpp"

#include "TarnwellCore/Weekly/WeeklyNotificationScheduling.hpp"
#include "TarnwellCore/Weekly/WeeklyReportService.hpp"
#include "TarnwellMac/UI/Stats/WeeklyReportServiceSource.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace tarnwell::test {
namespace {

// Stands in for notification scheduling with a task that ends at once, so the report refresh
// schedules nothing.
struct SilentNotifier final : WeeklyNotificationScheduling {
    platform::Task<void> maybeSchedule(WeeklyReport) override { return nothing(); }
    static platform::Task<void> nothing() { co_return; }
};

// A term card over the real weekly report service, both talking to one loopback service.
TEST(WeeklyServiceDecisionTest, AnAcceptRefusedOnceIsRetriedAfterOneConfigurationFetchOverTheWire)
{
    VocabularyFixture f;
    std::atomic<int> patches{0};
    const std::string suggestion = nlohmann::json{{"id", "t1"},
                                                  {"type", "term"},
                                                  {"status", "accepted"},
                                                  {"payload_json", termPayload("kes troll", "Kestrel")}}
                                       .dump();
    f.service.server.route("PATCH", "/weekly-reports/suggestions/t1", [&](const auto&) {
        // The old count is compared: the first PATCH sees 0 and gets 409, the second sees 1 and
        // gets 200. Both carry the same body, so only the status tells them apart.
        return platform::HttpTestServer::Response{.status = patches++ == 0 ? 409 : 200, .body = suggestion};
    });
    f.service.server.route(
        "GET", "/weekly-reports/latest",
        platform::HttpTestServer::Response{.status = 200,
                                           .body = R"({"week_start":"2024-12-30","status":"success","retry_count":0,)"
                                                   R"("records_dropped":0,"suggestions":[]})"});
    auto service = WeeklyReportService::make(std::make_shared<APIClient>(f.service.server.baseURL(), ""),
                                             std::make_shared<SilentNotifier>(), f.main, f.clock, [] { return true; });
    int configChanges = 0;
    auto card = SuggestionCardModel::make(suggestionOf("t1", SuggestionKind::term, termPayload("kes troll", "Kestrel")),
                                          std::make_shared<WeeklyReportServiceSource>(service), f.configs,
                                          f.service.server.baseURL(), [&] { ++configChanges; });

    f.run(card->accept());

    std::vector<std::string> sent;
    for (const auto& request : f.service.server.requests()) {
        sent.push_back(request.method + " " + request.path);
    }
    // The exact list also proves that there is one retry and one configuration fetch, and that the
    // report is read only after the accepted PATCH.
    EXPECT_EQ(sent, (std::vector<std::string>{"PATCH /weekly-reports/suggestions/t1", "GET /config/prompts",
                                              "PATCH /weekly-reports/suggestions/t1", "GET /weekly-reports/latest"}));
    EXPECT_FALSE(nlohmann::json::parse(f.service.server.requests()[0].body).contains("expected_config_version"))
        << "no configuration was held before the fetch";
    // Index 2 is the second PATCH, sent after the fetch at index 1, so it can name the version
    // that the first one lacked.
    EXPECT_EQ(nlohmann::json::parse(f.service.server.requests()[2].body)["expected_config_version"], 7);
    // Two PATCH requests but one accepted change, so the callback runs once.
    EXPECT_EQ(configChanges, 1);
    EXPECT_FALSE(card->errorMessage.get());
    EXPECT_EQ(service->latest.get()->weekStart, "2024-12-30");
}

} // namespace
} // namespace tarnwell::test
