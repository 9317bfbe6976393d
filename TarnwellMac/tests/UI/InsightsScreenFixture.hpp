#pragma once

#include "ScreenFixture.hpp"

#include "TarnwellCore/tests/Sync/RoutingGuard.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TarnwellCore/Sync/APIClient.hpp"
#include "TarnwellCore/Sync/SyncManager.hpp"
#include "TarnwellMac/UI/Stats/InsightsViewModel.hpp"

namespace tarnwell::test {

using Response = platform::HttpTestServer::Response;
using Request = platform::HttpTestServer::RecordedRequest;

inline Response json(const std::string& body, int status = 200)
{
    return Response{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body};
}

// The service on loopback, with the screen's view model over a real uploader and client.
struct InsightsFixture : ScreenFixture {
    // Routing is process-wide: one left by another test would send the uploads to "/v1/sync/upload".
    cloudtest::RoutingGuard noRouting{std::nullopt};
    platform::HttpTestServer server;
    std::shared_ptr<APIClient> client = std::make_shared<APIClient>(server.baseURL(), "token");
    std::shared_ptr<SyncManager> uploader =
        std::make_shared<SyncManager>(APIClient(server.baseURL(), "token"), "install-1");
    bool uploadEnabled = true;
    bool identityReadable = true;
    CascadeHealthReading cascade;
    std::shared_ptr<InsightsViewModel> model = InsightsViewModel::make({
        .db = db,
        .syncManager = uploader,
        .apiClient = client,
        .mainExecutor = main,
        .pool = pool,
        .notifications = notifications,
        .historyUploadEnabled = [this] { return uploadEnabled; },
        .accountIdentityReadable = [this] { return identityReadable; },
        .cascadeHealth = [this] { return cascade; },
    });
    // The answers the screen's requests brought, counted as the model writes them: a value alone
    // does not tell a load that ended from one still waiting (the service reads offline until the
    // health answer comes, and the usage reads loaded between its two loads).
    int healthAnswers = 0;
    int statsAnswers = 0;
    int usageAnswers = 0;
    platform::Published<bool>::Subscription healthCounting;
    platform::Published<std::optional<ServerStats>>::Subscription statsCounting;
    platform::Published<bool>::Subscription usageCounting;

    InsightsFixture() { countAnswers(); }

    // Counts the answers `model` is given from now on (again after a test replaced it).
    void countAnswers()
    {
        healthCounting = model->serverOnline.subscribe([this](bool) { ++healthAnswers; });
        statsCounting = model->serverStats.subscribe([this](const auto&) { ++statsAnswers; });
        usageCounting = model->isLoadingUsage.subscribe([this](bool loading) { usageAnswers += loading ? 0 : 1; });
    }

    // The screen's tasks resume on `main` once their transfers end; each must end before `main` goes.
    ~InsightsFixture()
    {
        model->disappear();
        settleUntil([&] { return model.use_count() == 1; });
    }

    std::vector<Request> requestsTo(const std::string& path) const
    {
        std::vector<Request> found;
        for (const Request& request : server.requests()) {
            if (request.path == path) {
                found.push_back(request);
            }
        }
        return found;
    }

    void syncNow()
    {
        model->syncNow();
        settleUntil([&] { return model->localSyncStatus.get().kind != LocalSyncStatus::Kind::syncing; });
    }

    // The server check answered: its health and, for a service that is up, under the identity,
    // its statistics.
    bool serverCheckEnded() const
    {
        return healthAnswers == 1 && (!model->serverOnline.get() || !identityReadable || statsAnswers == 1);
    }

    void appearAndSettle()
    {
        model->appear();
        settleUntil([&] { return serverCheckEnded() && usageAnswers == 2; });
    }
};

} // namespace tarnwell::test
