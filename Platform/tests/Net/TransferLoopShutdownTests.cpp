#include "Platform/Net/TransferLoopShutdown.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "Platform/Net/HttpClient.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "TestSupport/SilentService.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The longest wait below, for the held connection, ends at 30 s; a quit that hangs past this is
// ended by SIGALRM, which fails the test.
constexpr auto kQuitLimit = 60s;

// Whether a thread of this process carries the transfer thread's name.
bool transferThreadRuns()
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name == "http-transfers") {
            return true;
        }
    }
    return false;
}

// How a blocking request ended.
std::string outcomeOf(const HttpClient& client, const std::string& url)
{
    try {
        client.send(HttpRequest{.url = url});
        return "answered";
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return error.what();
    }
}

// As main() quits: a transfer in flight, then the shutdown guard's end. Exits the process (static
// destruction follows), with 0 only when all went as it should; killed by SIGALRM at kQuitLimit.
[[noreturn]] void quitWithATransferInFlight()
{
    ::alarm(static_cast<unsigned>(kQuitLimit.count()));
    testsupport::SilentService silent;
    HttpClient client;
    auto hung = std::async(std::launch::async, [&] { return outcomeOf(client, silent.url("/hang")); });
    const bool held = silent.holdConnections(1, 30s);
    const bool ranBefore = transferThreadRuns();
    {
        const TransferLoopShutdown quitting;
    }
    const bool runsAfter = transferThreadRuns();
    const std::string inFlight = hung.get();
    const std::string late = outcomeOf(client, silent.url("/late"));
    std::fprintf(stderr, "held %d, thread before %d, after %d, in flight: %s, started after: %s\n", held, ranBefore,
                 runsAfter, inFlight.c_str(), late.c_str());
    const bool clean = held && ranBefore && !runsAfter && inFlight == "cancelled" && late == "cancelled";
    std::fprintf(stderr, clean ? "quit clean\n" : "quit unclean\n");
    std::exit(clean ? 0 : 1);
}

// The loop is the process's one, so the quit runs in a child process of its own.
TEST(TransferLoopShutdownTest, QuittingEndsTransfersInFlightAndTheTransferThreadBeforeStaticDestruction)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quitWithATransferInFlight(), ::testing::ExitedWithCode(0), "quit clean");
}

} // namespace
} // namespace platform
