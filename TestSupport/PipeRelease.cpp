#include "TestSupport/PipeRelease.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

namespace {

// How often a writer is opened on the pipe while the work has not gone on.
constexpr std::chrono::milliseconds releaseInterval{100};

} // namespace

bool endsWithinOrPipeReleased(std::chrono::milliseconds limit, const std::filesystem::path& pipe,
                              const std::function<void()>& work)
{
    std::packaged_task<void()> task(work);
    std::future<void> ended = task.get_future();
    std::thread worker(std::move(task));
    const bool inTime = ended.wait_for(limit) == std::future_status::ready;
    // Opened without waiting for a reader, and closed at once so that a reader sees the end.
    const auto releaseDeadline = std::chrono::steady_clock::now() + limit;
    while (ended.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > releaseDeadline) {
            std::fprintf(stderr, "the work waits on something other than %s; stopping the tests\n", pipe.c_str());
            std::abort();
        }
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            ::close(writer);
        }
        ended.wait_for(releaseInterval);
    }
    worker.join();
    ended.get();
    return inTime;
}

} // namespace testsupport
