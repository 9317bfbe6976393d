// Transfers whose host lookup never answers, as with a DNS server gone silent while the network
// is up: ending one (its time-out, a stop) leaves the lookup behind instead of waiting for it on
// the transfer thread, so the other transfers of the process go on. The lookups are held by a
// preloaded library, so the test runs itself again in a child process that has it.
#include "Platform/Net/HttpClient.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "TestSupport/ChildRun.hpp"
#include "TestSupport/ExitAtOnceOnFailure.hpp"
#include "TestSupport/Gate.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TestSupport/SilentLookup.hpp"
#include "TestSupport/TransfersEnded.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
namespace SilentLookup = testsupport::SilentLookup;

constexpr const char* kSilentHost = "lookup.silent.test";
// Transfers cut while they look up their host: as many by a stop as by their time-out.
constexpr std::size_t kEachWay = 10;
constexpr auto kTimeout = 2s;
// How soon after their stop or deadline the transfer thread has ended the cut transfers and the
// loopback request started beside them: held on the lookups, for good or for the 10 s a silent
// DNS server takes to give up, it misses this by far; 32 runs, eight at once, on a machine loaded
// five times over its cores made it in at most 240 ms.
constexpr auto kPromptly = 500ms;
// The child's own waits give up well before this; past it, it hangs for good.
constexpr auto kChildLimit = 3 * testsupport::transfersEndDeadline;

// How a call ended: "answered", "stopped", or the name of its HttpError.
std::string outcomeOf(const HttpClient& client, const HttpRequest& request, std::stop_token stop)
{
    try {
        client.send(request, std::move(stop));
        return "answered";
    } catch (const CancellationError&) {
        return "stopped";
    } catch (const HttpError& error) {
        return std::string(HttpError::name(error.code()));
    }
}

// Runs the test that calls it again in a child with the silent lookups preloaded, and fails as
// that child does.
void runWithSilentLookups()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto run = testsupport::ChildRun::ofThisProgram(
        {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
        SilentLookup::environment(kSilentHost), kChildLimit);
    ASSERT_TRUE(run.exitStatus) << "killed by a signal, or at " << kChildLimit.count()
                                << " s when a transfer waited on its lookup\n"
                                << run.output;
    EXPECT_EQ(*run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
}

TEST(HttpClientSilentLookup, TransfersStillLookingUpTheirHostEndWithoutHoldingTheOthers)
{
    if (!SilentLookup::isPreloaded()) {
        runWithSilentLookups();
        return;
    }
    ManualClock clock;
    const HttpClient client(HttpSessionConfiguration{}, clock);
    HttpTestServer server;
    const auto answer = std::make_shared<testsupport::Gate>();
    server.route("GET", "/x", HttpTestServer::Response{.body = "answer", .holdUntil = answer});
    const HttpClient loopback;
    const std::string silentUrl = std::string("http://") + kSilentHost + "/";

    std::vector<std::stop_source> stops(kEachWay);
    std::vector<std::future<std::string>> stopped;
    std::vector<std::future<std::string>> timedOut;
    std::future<HttpResponse> answered;
    const testsupport::ExitAtOnceOnFailure exitAtOnce; // the calls may never end
    for (std::size_t i = 0; i < kEachWay; ++i) {
        stopped.push_back(std::async(std::launch::async, outcomeOf, std::cref(client), HttpRequest{.url = silentUrl},
                                     stops[i].get_token()));
        timedOut.push_back(std::async(std::launch::async, outcomeOf, std::cref(client),
                                      HttpRequest{.url = silentUrl, .timeout = kTimeout}, std::stop_token()));
    }
    ASSERT_TRUE(SilentLookup::lookupsHeld(2 * kEachWay, testsupport::transfersEndDeadline))
        << "the transfers never looked up " << kSilentHost;
    clock.waitForPendingTimers(2 * kEachWay); // every transfer's deadline is set
    answered = std::async(std::launch::async, [&] { return loopback.send(HttpRequest{.url = server.url("/x")}); });
    server.waitForRequests(1);

    const auto due = SystemClock::shared().now() + kPromptly;
    for (auto& stop : stops) {
        stop.request_stop();
    }
    clock.advance(kTimeout);
    answer->open();
    // Measured on the transfer thread: the calls' own threads, woken together, take their turns
    // on a loaded machine after that.
    ASSERT_TRUE(testsupport::transfersEndedBy(due))
        << "the transfer thread did not end the cut transfers and the loopback request within " << kPromptly.count()
        << " ms";

    const struct {
        std::vector<std::future<std::string>>& calls;
        std::string outcome;
    } groups[] = {{stopped, "stopped"}, {timedOut, std::string(HttpError::name(HttpError::Code::timedOut))}};
    for (const auto& group : groups) {
        for (auto& call : group.calls) {
            ASSERT_TRUE(call.wait_for(testsupport::transfersEndDeadline) == std::future_status::ready)
                << "a transfer ended by the transfer thread did not return to its caller";
            EXPECT_EQ(call.get(), group.outcome);
        }
    }
    ASSERT_TRUE(answered.wait_for(testsupport::transfersEndDeadline) == std::future_status::ready)
        << "the loopback request ended but did not return to its caller";
    EXPECT_EQ(answered.get().body, "answer");
}

} // namespace
} // namespace platform
