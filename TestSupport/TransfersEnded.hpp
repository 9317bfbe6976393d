#pragma once

#include "Platform/Net/HttpTransferLoop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace testsupport {

// A transfer's end runs on the transfer thread and soon after its task stops waiting: a loaded
// machine gets this long before a test gives up on it.
inline constexpr std::chrono::seconds transfersEndDeadline{30};

// Whether every HTTP transfer of the process has ended, its end handler included, within
// transfersEndDeadline.
inline bool transfersEnded()
{
    const auto deadline = std::chrono::steady_clock::now() + transfersEndDeadline;
    while (platform::HttpTransferLoop::shared().transfersInFlight() > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// A fixture member declared after its executors and before its servers: on the way out, once the
// servers' going has cut what still hung, it waits for every transfer to end, so that the ends,
// which post to the executors of the tasks that awaited them, land while those executors live.
class TransfersEndBeforeExecutorsGo {
public:
    TransfersEndBeforeExecutorsGo() = default;
    ~TransfersEndBeforeExecutorsGo() { EXPECT_TRUE(transfersEnded()) << "a transfer outlived its test"; }
    TransfersEndBeforeExecutorsGo(const TransfersEndBeforeExecutorsGo&) = delete;
    TransfersEndBeforeExecutorsGo& operator=(const TransfersEndBeforeExecutorsGo&) = delete;
};

} // namespace testsupport
