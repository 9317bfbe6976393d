#pragma once

#include "Platform/Net/DownloadFile.hpp"
#include "Platform/Net/HttpTransfer.hpp"
#include "Platform/Net/InFlightHold.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/SerialExecutor.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Carries a download's body from the transfer thread to its file, which is worked on the file
// work only: the transfer thread never waits on a disk. Up to kQueueBytes wait for the file work;
// past that the transfer pauses until it catches up, so a slow disk holds its own transfer and no
// other. Progress goes to the caller's executor, never to the transfer thread, with at most one
// delivery waiting there (it reports the latest count when it runs). A body answered with another
// status than a success goes to the transfer's memory instead, bounded as its request says.
class DownloadPipe : public std::enable_shared_from_this<DownloadPipe> {
public:
    using Step = std::function<void(DownloadFile& file)>;
    using Progress = std::function<void(std::uint64_t written, std::optional<std::uint64_t> expected)>;

    DownloadPipe(std::unique_ptr<DownloadFile> file, Executor& fileWork, Executor& caller, Progress onProgress);
    DownloadPipe(const DownloadPipe&) = delete;
    DownloadPipe& operator=(const DownloadPipe&) = delete;

    // Becomes the body's way out of `transfer`, before it starts.
    void attach(const std::shared_ptr<HttpTransfer>& transfer);
    // Runs `step` on the file work after every block taken so far, as the file's last work: the
    // transfer counts as in flight until it has run (or this pipe is gone). Once detached, the
    // file is abandoned instead.
    void settle(Step step);
    // The caller has gone, and its executors may go with it: from now on nothing is posted to
    // them (no progress, no block: the transfer pauses until its stop ends it), and a settled
    // file is abandoned on the process's blocking pool after the steps under way.
    void detach();

private:
    enum class Route { memory, file };

    HttpTransfer::Intake take(HttpTransfer& transfer, std::string_view data);
    Route routeFor(const HttpTransfer& transfer);
    void write(const std::string& block);
    // False once detached.
    bool postToFileWork(Executor::Work work);
    void abandonAfterWrites();
    void abandonNow();
    // After each step on the file work: its error reaches the transfer thread, which goes on when paused.
    void afterStep(std::size_t bytesDone);
    void reportProgress();

    std::unique_ptr<DownloadFile> file_; // the file work's only
    SerialExecutor fileWork_;
    Executor& caller_;
    Progress onProgress_;
    std::function<void()> onRoom_;
    std::optional<Route> route_; // the transfer thread's only
    std::optional<InFlightHold> held_{std::in_place};

    // Held while work is posted to the caller's executors, so that detach() waits out a post
    // under way; recursive for work an inline executor runs at once.
    std::recursive_mutex posting_;
    bool detached_ = false; // under posting_; under mutex_ too once set
    std::mutex mutex_;
    std::size_t queued_ = 0;
    bool paused_ = false;
    std::optional<HttpError> error_;
    std::size_t steps_ = 0; // posted to the file work and not done
    bool abandonPending_ = false;
    bool progressPosted_ = false;
    std::uint64_t written_ = 0;
    std::optional<std::uint64_t> expected_;
};

} // namespace platform
