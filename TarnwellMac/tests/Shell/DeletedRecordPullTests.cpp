// History's Delete is local: the service keeps the row, and the history pull runs at every start
// until one succeeds. A record deleted before that must not come back with it.
#include "ShellFixture.hpp"

#include "TarnwellStorage/HistoryPullService.hpp"
#include "TarnwellStorage/tests/RecordFixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>

namespace tarnwell::test {
namespace {

using Response = platform::HttpTestServer::Response;

const std::vector<std::string> kSynced = {"4C0FFEE0-0000-4000-8000-000000000001", "4C0FFEE0-0000-4000-8000-000000000002",
                                          "4C0FFEE0-0000-4000-8000-000000000003",
                                          "4C0FFEE0-0000-4000-8000-000000000004"};

// The service's page: every synced record, the deleted one among them.
std::string everySyncedRecord()
{
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& id : kSynced) {
        rows.push_back(testing::serverRow(id));
    }
    return nlohmann::json{{"records", rows}}.dump();
}

std::vector<std::string> storedIds(DatabaseManager& db)
{
    auto ids = db.recordIds();
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(DeletedRecordPullTest, ARecordDeletedWhileThePullFailsStaysDeletedWhenALaterPullAnswersIt)
{
    ShellFixture f;
    f.realPull = true;
    std::atomic<bool> answering = false;
    f.service.route("GET", "/v1/sync/download", [&](const platform::HttpTestServer::RecordedRequest&) {
        return answering ? Response{.headers = {{"Content-Type", "application/json"}}, .body = everySyncedRecord()}
                         : Response{.status = 503, .body = "down for maintenance"};
    });
    {
        const auto folder = f.root.path() / "data" / TarnwellMacApp::dataFolderName;
        std::filesystem::create_directories(folder);
        DatabaseManager history((folder / TarnwellMacApp::databaseFileName).string(), f.clock);
        for (const auto& id : kSynced) {
            auto record = tarnwell::testing::makeRecord(id);
            record.syncStatus = SyncStatus::uploaded;
            history.save(record);
        }
    }
    Trace trace;
    f.launch();
    f.settleUntil([&] { return trace.indexOf("[App] History pull failed") != -1; });
    f.app->dbManager.get()->deleteRecord(kSynced[1]);

    answering = true;
    f.launch();
    f.settleUntil([&] { return trace.indexOf("[App] History pull complete") != -1; });
    f.settle();

    EXPECT_NE(trace.indexOf("[App] History pull complete — 0 rows inserted (commercial)"), -1);
    const std::vector<std::string> left = {kSynced[0], kSynced[2], kSynced[3]};
    EXPECT_EQ(storedIds(*f.app->dbManager.get()), left) << "the deleted record came back";
    EXPECT_TRUE(f.defaults.boolValue("commercialHistoryPullDone"));
    // The list went with that pull: none runs again, and one run anyway would take the row in.
    HistoryPullService pull(f.app->dbManager.get());
    f.run([](HistoryPullService& service, std::string url, std::string uuid) -> platform::Task<void> {
        co_await service.pullAll(*platform::Url::parse(url), uuid);
    }(pull, f.service.baseURL(), f.identity));
    EXPECT_EQ(storedIds(*f.app->dbManager.get()).size(), kSynced.size());
}

} // namespace
} // namespace tarnwell::test
