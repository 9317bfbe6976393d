#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace toolstest {

// A tarnwell-fetch-model run in the background, its standard output and error read as one. Every
// wait on it is bounded by runLimit, and a run still going when it is dropped (after a failed
// assertion) is killed by its process id, so a failing test ends at once rather than waiting on a
// run that waits on a lock.
class BackgroundRun {
public:
    static constexpr std::chrono::seconds runLimit{120};

    // Starts the tool with `arguments` and the data folder `dataRoot`, in this process's environment
    // with `environment` ("NAME=value" entries) in place of those of the same name. Throws
    // std::system_error when it cannot be started.
    BackgroundRun(const std::filesystem::path& dataRoot, std::vector<std::string> arguments,
                  const std::vector<std::string>& environment = {});
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    // Whether the output holds `text` within runLimit; false when the run ends without it.
    bool says(std::string_view text);
    // Reads the rest and waits for the end: the exit status; -1 when it did not end within runLimit
    // (it is killed then) or a signal ended it.
    int finish();

    const std::string& output() const { return text_; }

private:
    using Clock = std::chrono::steady_clock;

    // False at the end of the output or past `deadline`.
    bool readMore(Clock::time_point deadline);
    // Sends `signal` (none when 0) and reaps the run: its exit status, -1 when a signal ended it.
    int end(int signal);

    pid_t pid_ = -1;
    int output_ = -1;
    std::string text_;
};

} // namespace toolstest
