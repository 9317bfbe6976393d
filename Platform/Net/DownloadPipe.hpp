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
    // transfer counts as in flight until it has run (or this pipe is gone).
    void settle(Step step);
    // No progress is delivered from now on: its receiver goes. Once this returns, none is posted.
    void silence();

private:
    enum class Route { memory, file };

    HttpTransfer::Intake take(HttpTransfer& transfer, std::string_view data);
    Route routeFor(const HttpTransfer& transfer);
    void write(const std::string& block);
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

    // Held while progress is posted, so that silence() waits out a post under way; recursive for
    // a handler on an inline executor that cancels its own task.
    std::recursive_mutex posting_;
    std::mutex mutex_;
    std::size_t queued_ = 0;
    bool paused_ = false;
    std::optional<HttpError> error_;
    bool silenced_ = false;
    bool progressPosted_ = false;
    std::uint64_t written_ = 0;
    std::optional<std::uint64_t> expected_;
};

} // namespace platform
