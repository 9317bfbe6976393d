#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// This test program run again in a child process, for what a program can only be given at its
// start (a preloaded library): how it ended and what it printed.
struct ChildRun {
    // Empty when the child was killed at its limit or by a signal.
    std::optional<int> exitStatus;
    // Its standard output and error together.
    std::string output;

    // Runs this program with `arguments`, in this environment with `environment` ("NAME=value"
    // entries, each replacing one of the same name) added, for at most `limit`, after which it is
    // killed by its process id. Throws std::system_error when it cannot be started.
    static ChildRun ofThisProgram(const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& environment, std::chrono::milliseconds limit);
};

} // namespace testsupport
