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
    // Never destroyed: the application ends it with shutDown() before static destruction.
    static HttpTransferLoop& shared();

    HttpTransferLoop(const HttpTransferLoop&) = delete;
    HttpTransferLoop& operator=(const HttpTransferLoop&) = delete;

    // Runs `transfer` to its end, from any thread; its end handler then runs on the loop's thread:
    // after a response, a libcurl failure, a passed deadline or a stop. After shutDown() it ends at
    // once, on the caller's thread, with CancellationError.
    void start(std::shared_ptr<HttpTransfer> transfer);
    // Ends `transfer` soon with CancellationError unless it has ended already; from any thread.
    void stop(HttpTransfer& transfer);
    // Goes on with `transfer` once its sink has room again; from any thread.
    void resume(HttpTransfer& transfer);
    // For quitting: ends every transfer in flight with CancellationError, their end handlers
    // included, then ends the loop's thread and returns once it has. Once; never on the loop's thread.
    void shutDown();
    bool isLoopThread() const { return std::this_thread::get_id() == threadId_; }
    // Transfers started and not ended yet, counting an end handler that is still running, the
    // release of what the loop held and a download's file work that goes on after its end (an
    // InFlightHold): a test that looks at what a transfer leaves behind waits for none to be left.
    std::size_t transfersInFlight() const;

private:
    friend class InFlightHold;

    HttpTransferLoop();

    void run();
    // False once shutDown() has asked the loop to end.
    bool admitStarted();
    void endStopped();
    void resumeAsked();
    // Ends every running transfer, each with an error of its own.
    void endAll(std::exception_ptr (*failure)());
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
    bool closing_ = false;                                             // under mutex_
    std::unordered_map<CURL*, std::shared_ptr<HttpTransfer>> running_; // the loop's thread only
    std::atomic<std::size_t> inFlight_{0};
    std::thread thread_;
    std::thread::id threadId_; // kept apart from thread_, which shutDown() joins
};

} // namespace platform
