#pragma once

#include "Platform/Net/HttpTransfer.hpp"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {

// The one thread that runs every HTTP transfer of the process, on one libcurl multi handle: a
// transfer waiting on a slow server holds a socket and a little memory, never a thread, so no
// number of hung requests can keep another request from starting.
class HttpTransferLoop {
public:
    // Never destroyed: quitting does not wait for transfers in flight.
    static HttpTransferLoop& shared();

    HttpTransferLoop(const HttpTransferLoop&) = delete;
    HttpTransferLoop& operator=(const HttpTransferLoop&) = delete;

    // Runs `transfer` to its end, from any thread; its end handler then runs on the loop's thread:
    // after a response, a libcurl failure, a passed deadline or a stop.
    void start(std::shared_ptr<HttpTransfer> transfer);
    // Ends `transfer` soon with CancellationError unless it has ended already; from any thread.
    void stop(HttpTransfer& transfer);
    // Transfers started and not ended yet, counting an end handler that is still running and the
    // release of what the loop held: a test whose executors die with it waits for none to be left
    // before they go.
    std::size_t transfersInFlight() const;

private:
    HttpTransferLoop();

    void run();
    void admitStarted();
    void endStopped();
    void endFinished();
    void endOverdue();
    void end(CURL* easy, std::exception_ptr failure);
    int pollTimeoutMs() const;

    struct MultiDeleter {
        void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
    };

    std::unique_ptr<CURLM, MultiDeleter> multi_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<HttpTransfer>> started_;               // under mutex_, not yet in the multi handle
    std::unordered_map<CURL*, std::shared_ptr<HttpTransfer>> running_; // the loop's thread only
    std::atomic<std::size_t> inFlight_{0};
    std::thread thread_;
};

} // namespace platform
