#pragma once

#include "Platform/Net/HttpConnectionShare.hpp"
#include "Platform/Net/HttpError.hpp"
#include "Platform/Net/HttpHeaders.hpp"
#include "Platform/Net/HttpRequest.hpp"
#include "Platform/Net/HttpResponse.hpp"
#include "Platform/Net/HttpSessionConfiguration.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/TimerHandle.hpp"

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One request on its way through the HttpTransferLoop: its libcurl handle, what has arrived so far
// and its two deadlines on the client's clock. Once started, only the loop's thread touches it
// until its end handler has run; requestStop() is the exception and may come from any thread.
class HttpTransfer {
public:
    // What a body sink did with a block.
    enum class Intake {
        taken,
        full,    // not taken now: the transfer pauses until resume is asked, then offers it again
        refused, // ends the transfer (after recording why with setSinkError)
    };
    using BodySink = std::function<Intake(std::string_view)>;
    // Runs once, on the loop's thread, or on the thread that starts the transfer once the loop has
    // shut down (HttpTransferLoop::shutDown): with nothing after a response, else with HttpError
    // or CancellationError.
    using EndHandler = std::function<void(std::exception_ptr failure)>;

    // Throws HttpError badURL for a malformed header field, unknown when libcurl refuses an option.
    HttpTransfer(HttpRequest request, std::shared_ptr<const HttpConnectionShare> share,
                 const HttpSessionConfiguration& configuration, Clock& clock);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Where the body goes; by default into the response, bounded by the request's maximumBodySize.
    void setBodySink(BodySink sink) { bodySink_ = std::move(sink); }
    // Runs on the loop's thread after a complete transfer, before its end handler.
    void setBodyComplete(std::function<void()> complete) { bodyComplete_ = std::move(complete); }
    void setEndHandler(EndHandler handler) { endHandler_ = std::move(handler); }

    // Asks the loop to end the transfer with CancellationError; the caller then wakes the loop.
    void requestStop() { stopRequested_.store(true, std::memory_order_release); }
    bool isStopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
    // Asks the loop to go on with a transfer its sink paused; from any thread, the caller then wakes the loop.
    void requestResume() { resumeRequested_.store(true, std::memory_order_release); }
    // Whether the loop has ended the transfer and run its end handler; waitUntilEnded blocks until then.
    bool hasEnded() const { return ended_.load(std::memory_order_acquire); }
    void waitUntilEnded() const { ended_.wait(false, std::memory_order_acquire); }

    // The loop's side.
    CURL* easy() const { return easy_.get(); }
    // Starts the deadlines: the time without data and the time of the whole transfer.
    void begin();
    // The time-out error once a deadline has passed; otherwise none, and `multi` is woken by the
    // time the earlier deadline comes on the clock.
    std::optional<HttpError> overdue(CURLM* multi);
    // The error of a transfer libcurl ended with `result` (a sink's own error first); null for a
    // complete one.
    std::exception_ptr failureFor(CURLcode result) const;
    // Stops the deadlines, runs the body's completion after a response, then the end handler, and
    // wakes those waiting for the end.
    void end(std::exception_ptr failure);
    // Goes on with a transfer its sink paused once resume was asked; true when it did.
    bool resumeIfAsked();

    // The body sinks' side, during the transfer.
    long status() const;
    // The Content-Length of the response, when it gave one.
    std::optional<std::uint64_t> announcedLength() const;
    const HttpHeaders& headers() const { return headers_; }
    // Keeps a block of the body in memory. A body announced or grown past the bound records
    // dataLengthExceedsMaximum and returns false.
    bool appendToBody(std::string_view data);
    const std::optional<HttpError>& sinkError() const { return sinkError_; }
    void setSinkError(HttpError error) { sinkError_ = std::move(error); }

    // After a complete transfer: the final response (the body is empty when a sink took it).
    HttpResponse takeResponse();

private:
    struct EasyDeleter {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    struct SlistDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };

    static size_t onHeader(char* data, size_t size, size_t count, void* user);
    static size_t onBody(char* data, size_t size, size_t count, void* user);
    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);

    void configure(const HttpSessionConfiguration& configuration);
    void setHeaderList();
    void setMethodAndBody();

    HttpRequest request_; // holds the body libcurl sends from
    std::shared_ptr<const HttpConnectionShare> share_;
    std::unique_ptr<curl_slist, SlistDeleter> headerList_;
    std::unique_ptr<CURL, EasyDeleter> easy_; // released before the share and the header list
    std::array<char, CURL_ERROR_SIZE> errorBuffer_{};
    Clock& clock_;
    std::chrono::milliseconds idleTimeout_;
    std::chrono::milliseconds resourceTimeout_;
    Clock::TimePoint lastActivity_{};
    Clock::TimePoint resourceDeadline_{};
    curl_off_t uploaded_ = 0;
    TimerHandle alarm_;
    std::optional<Clock::TimePoint> armedFor_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> resumeRequested_{false};
    std::atomic<bool> ended_{false};
    bool paused_ = false; // by the sink; no data is awaited from the server meanwhile
    HttpHeaders headers_;
    std::string body_;
    std::uint64_t bodyLimit_ = std::numeric_limits<std::uint64_t>::max();
    BodySink bodySink_;
    std::function<void()> bodyComplete_;
    std::optional<HttpError> sinkError_;
    EndHandler endHandler_;
};

} // namespace platform
