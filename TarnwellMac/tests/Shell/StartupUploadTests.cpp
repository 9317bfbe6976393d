/*
 * Drives a changed record through the debounce, the account's preference and the HTTP upload to
 * the loopback service. The same change is announced twice, first with the upload refused by the
 * stored preference and then with it allowed, so the preference alone decides the outcome.
 */
#include "TarnwellMac/tests/Shell/ShellFixture.hpp"

#include "TarnwellCore/Commercial/SyncPreferenceStore.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tarnwell::test {
namespace {

// The start-up with the real upload: a record change goes up 5 s later, once the account lets it.
TEST(StartupUploadTest, ChangedRecordsGoUpFiveSecondsAfterTheChangeWhenTheAccountAllowsIt)
{
    ShellFixture f;
    // Runs the real upload pass in place of the recorded call; with no pulled rows, the record
    // saved below is the only one to upload.
    f.realPasses = true;
    f.pulledRows = 0;
    // Accepts as many records as the request carries, so the answer fits any batch.
    const auto answer = [](const platform::HttpTestServer::RecordedRequest& request) {
        const auto records = nlohmann::json::parse(request.body)["records"];
        return platform::HttpTestServer::Response{
            .headers = {{"Content-Type", "application/json"}},
            .body = nlohmann::json{{"accepted", records.size()}, {"duplicates", 0}}.dump()};
    };
    f.service.route("POST", "/v1/sync/upload", answer);
    f.service.route("POST", "/sync/upload", answer);
    Trace trace;
    f.launch();
    const auto db = f.app->dbManager.get();

    TranscriptionRecord record;
    record.id = "5A0B2C3D-0000-4000-8000-000000000001";
    record.rawText = "dictated";
    record.groqStatus = 2;
    record.createdAt = f.clock.wallNow();
    record.updatedAt = record.createdAt;
    db->save(record);
    // The account's stored preference (read at start-up) says no.
    f.center.post(std::string(AppNotifications::recordsDidChange));
    f.advance(5s);
    EXPECT_EQ(trace.count("[AutoSync] Skipped — history upload disabled by user preference"), 1);
    EXPECT_EQ(f.requestsTo("/v1/sync/upload") + f.requestsTo("/sync/upload"), 0u);

    SyncPreferenceStore::setEnabled(true, 1, f.identity);
    f.center.post(std::string(AppNotifications::recordsDidChange));
    // Four seconds send nothing and the fifth sends one request, which fixes the delay at 5 s.
    f.advance(4s);
    EXPECT_EQ(f.requestsTo("/v1/sync/upload") + f.requestsTo("/sync/upload"), 0u);
    f.advance(1s);
    f.settleUntil([&] { return db->unsyncedCount() == 0; });
    EXPECT_EQ(f.requestsTo("/v1/sync/upload") + f.requestsTo("/sync/upload"), 1u);
    EXPECT_EQ(trace.count("[AutoSync] Synced 1 records"), 1);
}

} // namespace
} // namespace tarnwell::test
