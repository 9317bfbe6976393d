#pragma once

#include "Platform/Net/HttpTransferLoop.hpp"

#include <chrono>
#include <thread>

namespace testsupport {

// A transfer's end runs on the transfer thread and soon after its task stops waiting: a loaded
// machine gets this long before a test gives up on it.
inline constexpr std::chrono::seconds transfersEndDeadline{30};

// Whether every HTTP transfer of the process has ended by `deadline`, its end handler and a
// download's file work included.
inline bool transfersEndedBy(std::chrono::steady_clock::time_point deadline)
{
    while (platform::HttpTransferLoop::shared().transfersInFlight() > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Whether every HTTP transfer of the process has ended within transfersEndDeadline: for a test
// that looks at what an abandoned transfer leaves behind.
inline bool transfersEnded()
{
    return transfersEndedBy(std::chrono::steady_clock::now() + transfersEndDeadline);
}

} // namespace testsupport
