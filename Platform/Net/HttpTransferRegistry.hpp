#pragma once

#include "Platform/Net/HttpTransfer.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// The transfers one client started: the client ends them before it goes, so that none reads its
// clock, or resumes a task on an executor, after their owners are gone.
class HttpTransferRegistry {
public:
    HttpTransferRegistry() = default;
    HttpTransferRegistry(const HttpTransferRegistry&) = delete;
    HttpTransferRegistry& operator=(const HttpTransferRegistry&) = delete;

    // Keeps track of `transfer` until it has ended; from any thread.
    void add(const std::shared_ptr<HttpTransfer>& transfer);
    // Stops every transfer added and not ended yet, and returns once the loop has ended them all,
    // their end handlers included. On the loop's own thread (an end handler that lets go of the
    // client) it only stops them: they end on the loop's next turn.
    void endAll();

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<HttpTransfer>> transfers_;
};

} // namespace platform
