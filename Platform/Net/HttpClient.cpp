#include "Platform/Net/HttpClient.hpp"

#include "Platform/Net/DownloadFile.hpp"
#include "Platform/Net/DownloadPipe.hpp"
#include "Platform/Net/HttpTransfer.hpp"
#include "Platform/Net/HttpTransferLoop.hpp"
#include "Platform/Net/HttpTransferRegistry.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/Continuation.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/TaskContext.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

namespace platform {
namespace {

// The bound on the in-memory body of a download answered with another status than a success,
// when the request sets none.
constexpr std::size_t kMaximumDownloadErrorBodyBytes = 1024 * 1024;

// A download's transfer, whose body goes through its pipe.
struct PreparedDownload {
    std::shared_ptr<HttpTransfer> transfer;
    std::shared_ptr<DownloadPipe> pipe;
};

// With `resume`, asks for the bytes after those already in `destination`. The file is worked on
// `fileWork` and progress delivered on `caller`.
PreparedDownload prepareDownload(const HttpRequest& request, const std::filesystem::path& destination,
                                 HttpDownloadOptions options, std::shared_ptr<const HttpConnectionShare> share,
                                 const HttpSessionConfiguration& configuration, Clock& clock, Executor& fileWork,
                                 Executor& caller)
{
    std::error_code error;
    const auto existing = options.resume ? std::filesystem::file_size(destination, error) : 0;
    const std::uint64_t offset = error ? 0 : existing;
    HttpRequest ranged = request;
    ranged.maximumBodySize = request.maximumBodySize.value_or(kMaximumDownloadErrorBodyBytes);
    if (offset > 0) {
        ranged.headers.set("Range", "bytes=" + std::to_string(offset) + "-");
    }
    auto transfer = std::make_shared<HttpTransfer>(std::move(ranged), std::move(share), configuration, clock);
    auto onProgress = std::move(options.onProgress);
    auto pipe = std::make_shared<DownloadPipe>(std::make_unique<DownloadFile>(destination, offset, std::move(options)),
                                               fileWork, caller, std::move(onProgress));
    pipe->attach(transfer);
    return {std::move(transfer), std::move(pipe)};
}

// Awaits the loop's end of `transfer`: resumes with nothing after a response, else throws what
// ended it. Cancelling the task ends the wait at once and the transfer on the loop's next turn.
// `delivered` learns on the loop's thread whether the waiting task took the outcome.
Task<void> awaitEnd(std::shared_ptr<HttpTransfer> transfer, HttpTransferRegistry& registry,
                    std::function<void(bool delivered)> delivered = {})
{
    HttpTransferLoop& loop = HttpTransferLoop::shared();
    // The transfer owns what it touches: a cancelled task stops waiting at once and the loop
    // drops the transfer on its next turn.
    const std::stop_callback stopping(currentTaskContext()->stopToken, [&loop, transfer] { loop.stop(*transfer); });
    // The failure crosses to the waiter through a slot of its own that the waiter empties, so the
    // exception's last reference is dropped on the waiter's thread: the loop's copy of the
    // continuation can outlive the wait, and the exception's own reference count is invisible to
    // the thread checker.
    auto failed = std::make_shared<std::exception_ptr>();
    auto start = [&loop, &registry, transfer, failed, delivered = std::move(delivered)](Continuation<void> ended) {
        transfer->setEndHandler([ended, failed, delivered](std::exception_ptr failure) {
            *failed = std::move(failure);
            const bool taken = ended.resume();
            if (delivered) {
                delivered(taken);
            }
        });
        registry.add(transfer);
        loop.start(transfer);
    };
    co_await withContinuation<void>(std::move(start));
    if (*failed) {
        std::rethrow_exception(std::exchange(*failed, nullptr));
    }
}

// Leaves the file of a download whose transfer ended on its file work: completed after a
// response, closed and the transfer's `failure` thrown otherwise. A file its task no longer waits
// for is abandoned.
Task<void> awaitSettled(std::shared_ptr<DownloadPipe> pipe, std::exception_ptr failure)
{
    auto start = [pipe, failure](Continuation<void> settled) {
        pipe->settle([failure, settled](DownloadFile& file) {
            bool taken = false;
            try {
                if (failure) {
                    file.close();
                    std::rethrow_exception(failure);
                }
                file.finish();
                taken = settled.resume();
            } catch (...) {
                taken = settled.resumeThrowing(std::current_exception());
            }
            if (!taken) {
                file.abandon();
            }
        });
    };
    co_await withContinuation<void>(std::move(start));
}

// Blocks the calling thread until the loop has ended `transfer`, running what is posted to `here`
// meanwhile. Throws what ended it, or CancellationError once `stop` is requested (a stop ends the
// transfer at once).
void runToEnd(const std::shared_ptr<HttpTransfer>& transfer, const std::stop_token& stop,
              HttpTransferRegistry& registry, ManualExecutor& here)
{
    if (stop.stop_requested()) {
        throw CancellationError();
    }
    bool ended = false;
    std::exception_ptr failure;
    transfer->setEndHandler([&here, &ended, &failure](std::exception_ptr outcome) {
        here.post([&ended, &failure, outcome = std::move(outcome)]() mutable {
            failure = std::move(outcome);
            ended = true;
        });
    });
    HttpTransferLoop& loop = HttpTransferLoop::shared();
    const std::stop_callback stopping(stop, [&loop, &transfer] { loop.stop(*transfer); });
    registry.add(transfer);
    loop.start(transfer);
    here.runUntil([&ended] { return ended; });
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (stop.stop_requested()) {
        throw CancellationError();
    }
}

} // namespace

HttpClient::HttpClient(HttpSessionConfiguration configuration, Clock& clock)
    : configuration_(configuration), clock_(&clock), transfers_(std::make_unique<HttpTransferRegistry>())
{
    HttpTransferLoop::shared(); // libcurl is set up before the share
    share_ = std::make_shared<const HttpConnectionShare>();
}

HttpClient::~HttpClient()
{
    transfers_->endAll();
}

HttpResponse HttpClient::send(const HttpRequest& request, std::stop_token stop) const
{
    auto transfer = std::make_shared<HttpTransfer>(request, share_, configuration_, *clock_);
    ManualExecutor here;
    runToEnd(transfer, stop, *transfers_, here);
    return transfer->takeResponse();
}

Task<HttpResponse> HttpClient::fetch(HttpRequest request) const
{
    auto transfer = std::make_shared<HttpTransfer>(std::move(request), share_, configuration_, *clock_);
    auto ending = awaitEnd(transfer, *transfers_);
    co_await std::move(ending);
    co_return transfer->takeResponse();
}

HttpResponse HttpClient::download(const HttpRequest& request, const std::filesystem::path& destination,
                                  const HttpDownloadOptions& options, std::stop_token stop) const
{
    ManualExecutor here; // the file's work and the progress run on this thread while it waits
    const auto prepared = prepareDownload(request, destination, options, share_, configuration_, *clock_, here, here);
    std::exception_ptr failure;
    try {
        runToEnd(prepared.transfer, stop, *transfers_, here);
    } catch (...) {
        failure = std::current_exception();
    }
    std::exception_ptr settled;
    prepared.pipe->settle([&failure, &settled](DownloadFile& file) {
        try {
            failure ? file.close() : file.finish();
        } catch (...) {
            settled = std::current_exception();
        }
    });
    here.runUntilIdle();
    if (failure || settled) {
        std::rethrow_exception(failure ? failure : settled);
    }
    return prepared.transfer->takeResponse();
}

Task<HttpResponse> HttpClient::fetchDownload(HttpRequest request, std::filesystem::path destination,
                                             HttpDownloadOptions options, Executor& fileWork) const
{
    const auto prepared = prepareDownload(request, destination, std::move(options), share_, configuration_, *clock_,
                                          fileWork, *currentTaskContext()->executor);
    // A cancelled task's executors may go with it: nothing is posted to them any more.
    const std::stop_callback leaving(currentTaskContext()->stopToken, [pipe = prepared.pipe] { pipe->detach(); });
    auto ending = awaitEnd(prepared.transfer, *transfers_, [pipe = prepared.pipe](bool delivered) {
        if (!delivered) {
            pipe->settle([](DownloadFile& file) { file.abandon(); });
        }
    });
    std::exception_ptr failure;
    try {
        co_await std::move(ending);
    } catch (const CancellationError&) {
        throw; // the transfer abandons the file once it ends
    } catch (...) {
        failure = std::current_exception();
    }
    co_await awaitSettled(prepared.pipe, failure);
    co_return prepared.transfer->takeResponse();
}

} // namespace platform
