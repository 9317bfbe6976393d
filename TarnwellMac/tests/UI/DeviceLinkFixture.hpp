#pragma once

#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellMac/UI/Settings/DeviceLinkModel.hpp"

#include <memory>
#include <string>

namespace tarnwell::test {

// The service's link routes on a loopback server and a link model talking to it, its operations
// run on a manual main executor.
struct DeviceLinkFixture {
    using Response = platform::HttpTestServer::Response;

    static constexpr const char* statusPath = "/v1/identity/link";
    static constexpr const char* redeemPath = "/v1/identity/link/redeem";

    platform::ManualClock clock;
    platform::ManualExecutor main;
    platform::HttpTestServer server;
    DeviceLinkService service;
    std::string identity = "0C0FFEE0-1111-4222-8333-444455556666";
    std::shared_ptr<DeviceLinkModel> model = std::make_shared<DeviceLinkModel>(
        service, [this] { return answer(identity); }, server.baseURL());

    static platform::Task<std::string> answer(std::string value) { co_return value; }

    // Starts `task` on the main executor and runs it until it has done what it can before the
    // server answers.
    platform::TaskHandle<void> start(platform::Task<void> task)
    {
        auto handle = platform::spawn(main, std::move(task), clock);
        main.runUntilIdle();
        return handle;
    }
    // Runs the started task to its end.
    void finish(const platform::TaskHandle<void>& handle)
    {
        main.runUntil([&] { return handle.isDone(); });
        handle.get();
    }
    void run(platform::Task<void> task) { finish(start(std::move(task))); }

    // Runs main-executor work until `reached` holds; the check runs on this thread after each step.
    void runUntil(const std::function<bool()>& reached) { main.runUntil(reached); }

    void serveStatus(std::string body) { server.route("GET", statusPath, Response{.body = std::move(body)}); }
    std::size_t requestsTo(const std::string& method, const std::string& path) const
    {
        std::size_t count = 0;
        for (const auto& request : server.requests()) {
            count += request.method == method && request.path == path ? 1 : 0;
        }
        return count;
    }
};

} // namespace tarnwell::test
