/*
 * Callers on other threads only queue a transfer or set a request and wake the poll; the loop's
 * thread alone drives libcurl's transfers. Each turn of run() admits what was queued, ends the
 * stopped, resumes the paused, lets libcurl move data, then ends the finished and the overdue
 * before it sleeps. A transfer leaves running_ only through end(), and the count raised in start()
 * falls once its end handler has run.
 */
#include "Platform/Net/HttpTransferLoop.hpp"

#include "Platform/Runtime/CancellationError.hpp"

#include <pthread.h>

#include <new>
#include <utility>

namespace platform {
namespace {

// The longest single wait for socket activity while transfers run; their deadlines and libcurl's
// own timers wake the wait earlier.
constexpr int kLongestPollMs = 1000;
// The wait with nothing to run; a started transfer wakes it.
constexpr int kIdlePollMs = 60 * 1000;
// How the loop's thread shows in the process's thread list.
constexpr const char* kThreadName = "http-transfers";

} // namespace

HttpTransferLoop& HttpTransferLoop::shared()
{
    // curl_global_init has to run before the constructor's curl_multi_init. The static's
    // initializer runs once even when several threads arrive together.
    static HttpTransferLoop* const loop = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return new HttpTransferLoop();
    }();
    return *loop;
}

HttpTransferLoop::HttpTransferLoop() : multi_(curl_multi_init())
{
    if (!multi_) {
        throw std::bad_alloc();
    }
    thread_ = std::thread([this] { run(); });
    threadId_ = thread_.get_id();
    // Linux refuses names over 15 characters; this one has 14.
    pthread_setname_np(thread_.native_handle(), kThreadName);
}

void HttpTransferLoop::start(std::shared_ptr<HttpTransfer> transfer)
{
    {
        const std::lock_guard lock(mutex_);
        if (!closing_) {
            // Counted before the lock is released, so the loop cannot end the transfer and lower
            // the count first.
            inFlight_.fetch_add(1, std::memory_order_acq_rel);
            started_.push_back(std::move(transfer)); // leaves `transfer` empty
        }
    }
    // Still set only when closing_ kept it out of the queue; it was never counted. It ends outside
    // the lock, so an end handler may call start() again without deadlock.
    if (transfer) { // the loop has ended
        transfer->end(std::make_exception_ptr(CancellationError()));
        return;
    }
    curl_multi_wakeup(multi_.get());
}

std::size_t HttpTransferLoop::transfersInFlight() const
{
    return inFlight_.load(std::memory_order_acquire);
}

void HttpTransferLoop::stop(HttpTransfer& transfer)
{
    // The request comes before the wakeup, so the turn that follows finds it.
    transfer.requestStop();
    curl_multi_wakeup(multi_.get());
}

void HttpTransferLoop::resume(HttpTransfer& transfer)
{
    transfer.requestResume();
    curl_multi_wakeup(multi_.get());
}

void HttpTransferLoop::shutDown()
{
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex that start() takes: a transfer is either queued before this and
        // admitted by the last admitStarted(), or turned away.
        closing_ = true;
    }
    curl_multi_wakeup(multi_.get());
    thread_.join();
}

void HttpTransferLoop::run()
{
    while (admitStarted()) {
        // Stops come before resumes, so a transfer asked for both ends without going on.
        endStopped();
        resumeAsked();
        int active = 0;
        if (curl_multi_perform(multi_.get(), &active) != CURLM_OK) {
            endAll([] { return std::make_exception_ptr(HttpError(HttpError::Code::unknown, "transfer failed")); });
        }
        endFinished();
        endOverdue();
        curl_multi_poll(multi_.get(), nullptr, 0, pollTimeoutMs(), nullptr);
    }
    // The last admitStarted() still moved its queue into running_, so those transfers end here
    // too.
    endAll([] { return std::make_exception_ptr(CancellationError()); });
}

bool HttpTransferLoop::admitStarted()
{
    std::vector<std::shared_ptr<HttpTransfer>> started;
    bool closing = false;
    {
        const std::lock_guard lock(mutex_);
        // Swapping keeps the lock short: begin() and end() run without it.
        started.swap(started_);
        closing = closing_;
    }
    for (auto& transfer : started) {
        transfer->begin();
        if (curl_multi_add_handle(multi_.get(), transfer->easy()) != CURLM_OK) {
            transfer->end(std::make_exception_ptr(HttpError(HttpError::Code::unknown, "cannot start transfer")));
            inFlight_.fetch_sub(1, std::memory_order_acq_rel);
            continue;
        }
        // std::move is only a cast here; the pointer moves inside emplace, after easy() has been
        // read.
        running_.emplace(transfer->easy(), std::move(transfer));
    }
    return !closing;
}

void HttpTransferLoop::endAll(std::exception_ptr (*failure)())
{
    while (!running_.empty()) {
        end(running_.begin()->first, failure());
    }
}

void HttpTransferLoop::resumeAsked()
{
    for (const auto& [easy, transfer] : running_) {
        transfer->resumeIfAsked();
    }
}

void HttpTransferLoop::endStopped()
{
    // Collected first, because end() erases from running_ and would invalidate the iterator of the
    // walk.
    std::vector<CURL*> stopped;
    for (const auto& [easy, transfer] : running_) {
        if (transfer->isStopRequested()) {
            stopped.push_back(easy);
        }
    }
    for (CURL* easy : stopped) {
        end(easy, std::make_exception_ptr(CancellationError()));
    }
}

void HttpTransferLoop::endFinished()
{
    int pending = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi_.get(), &pending)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        // Copied out before end(): removing the handle from the multi handle invalidates the
        // message.
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        const auto found = running_.find(easy);
        if (found != running_.end()) {
            end(easy, found->second->failureFor(result));
        }
    }
}

void HttpTransferLoop::endOverdue()
{
    std::vector<std::pair<CURL*, HttpError>> overdue;
    for (const auto& [easy, transfer] : running_) {
        if (auto error = transfer->overdue(multi_.get())) {
            overdue.emplace_back(easy, std::move(*error));
        }
    }
    for (auto& [easy, error] : overdue) {
        end(easy, std::make_exception_ptr(std::move(error)));
    }
}

// `easy` must be a key of running_. The local pointer keeps the transfer alive after the erase,
// and the handle leaves the multi handle before the end handler runs.
void HttpTransferLoop::end(CURL* easy, std::exception_ptr failure)
{
    const auto found = running_.find(easy);
    std::shared_ptr<HttpTransfer> transfer = std::move(found->second);
    running_.erase(found);
    curl_multi_remove_handle(multi_.get(), easy);
    transfer->end(std::move(failure));
    transfer.reset(); // what it owns, a download's open file among them, goes before it counts as ended
    inFlight_.fetch_sub(1, std::memory_order_acq_rel);
}

int HttpTransferLoop::pollTimeoutMs() const
{
    return running_.empty() ? kIdlePollMs : kLongestPollMs;
}

} // namespace platform
