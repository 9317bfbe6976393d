/*
 * Turns the blocks a transfer delivers into work on the file. take() runs for each block: the
 * first one picks the route from the status, and on the file route it posts the file's opening
 * ahead of the first write. Each posted step ends in afterStep(), which lowers the counts, hands a
 * file error back to take() and wakes a paused transfer. settle() posts the closing step, or has
 * the file abandoned once detach() has stopped all posting. Where both locks are needed, posting_
 * is taken before mutex_.
 */
#include "Platform/Net/DownloadPipe.hpp"

#include "Platform/Net/HttpTransferLoop.hpp"
#include "Platform/Runtime/ThreadPool.hpp"

#include <utility>

namespace platform {
namespace {

// Body bytes that may wait for the file work before the transfer pauses; it goes on once they are
// down to half.
constexpr std::size_t kQueueBytes = 4 * 1024 * 1024;

bool isSuccess(long status)
{
    return status >= 200 && status < 300;
}

} // namespace

DownloadPipe::DownloadPipe(std::unique_ptr<DownloadFile> file, Executor& fileWork, Executor& caller,
                           Progress onProgress)
    : file_(std::move(file)), fileWork_(fileWork), caller_(caller), onProgress_(std::move(onProgress))
{
}

void DownloadPipe::attach(const std::shared_ptr<HttpTransfer>& transfer)
{
    // The transfer owns its sink, so the sink may hold the transfer by address.
    HttpTransfer* const owner = transfer.get();
    transfer->setBodySink([self = shared_from_this(), owner](std::string_view data) { return self->take(*owner, data); });
    transfer->setBodyComplete([self = shared_from_this(), owner] {
        if (!self->route_) {
            self->route_ = self->routeFor(*owner); // an empty body still makes its file
        }
    });
    // Held weakly because the transfer already owns this pipe through its sink; a strong pointer
    // here would close a cycle.
    onRoom_ = [weak = std::weak_ptr<HttpTransfer>(transfer)] {
        if (const auto paused = weak.lock()) {
            HttpTransferLoop::shared().resume(*paused);
        }
    };
}

void DownloadPipe::settle(Step step)
{
    const bool posted = postToFileWork([self = shared_from_this(), step = std::move(step)] {
        // The step must catch its own exceptions: one leaving it would skip afterStep() and leave
        // steps_ too high.
        step(*self->file_);
        self->afterStep(0);
        self->held_.reset();
    });
    if (!posted) {
        abandonAfterWrites();
    }
}

void DownloadPipe::detach()
{
    const std::lock_guard posting(posting_);
    const std::lock_guard lock(mutex_);
    detached_ = true;
}

void DownloadPipe::abandonAfterWrites()
{
    {
        const std::lock_guard lock(mutex_);
        // Reached only after detach(), so steps_ can no longer grow. Testing it under the lock
        // afterStep() takes means either this call or the last step does the abandoning, not both.
        if (steps_ > 0) {
            abandonPending_ = true; // the last step still under way abandons it
            return;
        }
    }
    ThreadPool::shared().post([self = shared_from_this()] { self->abandonNow(); });
}

void DownloadPipe::abandonNow()
{
    file_->abandon();
    held_.reset();
}

bool DownloadPipe::postToFileWork(Executor::Work work)
{
    const std::lock_guard posting(posting_);
    if (detached_) {
        return false;
    }
    {
        const std::lock_guard lock(mutex_);
        // Counted before the post, since the work may finish before post() returns and its
        // afterStep() would then lower a count not yet raised.
        ++steps_;
    }
    fileWork_.post(std::move(work));
    return true;
}

HttpTransfer::Intake DownloadPipe::take(HttpTransfer& transfer, std::string_view data)
{
    if (!route_) {
        route_ = routeFor(transfer);
    }
    if (*route_ == Route::memory) {
        return transfer.appendToBody(data) ? HttpTransfer::Intake::taken : HttpTransfer::Intake::refused;
    }
    {
        const std::lock_guard lock(mutex_);
        if (error_) {
            transfer.setSinkError(*error_);
            return HttpTransfer::Intake::refused;
        }
        // The test comes before the block is added, so the queue can pass the limit by one block:
        // 4,194,303 bytes waiting still admit 16,384 more, making 4,210,687. A block answered with
        // full is not counted.
        if (queued_ >= kQueueBytes) {
            paused_ = true;
            return HttpTransfer::Intake::full;
        }
        queued_ += data.size();
    }
    if (!postToFileWork([self = shared_from_this(), block = std::string(data)] { self->write(block); })) {
        const std::lock_guard lock(mutex_);
        // No write will run for this block, so its bytes are taken back here.
        queued_ -= data.size();
        return HttpTransfer::Intake::full; // its caller has gone: the stop that follows ends it
    }
    return HttpTransfer::Intake::taken;
}

DownloadPipe::Route DownloadPipe::routeFor(const HttpTransfer& transfer)
{
    const long status = transfer.status();
    if (!isSuccess(status)) {
        return Route::memory;
    }
    DownloadFile::Head head{.status = status,
                            .announcedLength = transfer.announcedLength(),
                            .contentRange = transfer.headers().value("Content-Range")};
    postToFileWork([self = shared_from_this(), head = std::move(head)] {
        self->file_->open(head);
        self->afterStep(0);
    });
    return Route::file;
}

void DownloadPipe::write(const std::string& block)
{
    const bool written = file_->write(block);
    if (written) {
        reportProgress();
    }
    // Runs after a failed write too, so the block leaves the queue count and the error reaches
    // take().
    afterStep(block.size());
}

void DownloadPipe::afterStep(std::size_t bytesDone)
{
    bool resume = false;
    bool abandon = false;
    {
        const std::lock_guard lock(mutex_);
        queued_ -= bytesDone;
        --steps_;
        abandon = abandonPending_ && steps_ == 0;
        if (!error_ && file_->error()) {
            error_ = *file_->error();
        }
        // With 4 MiB as the limit, a paused transfer wakes at 2,097,152 bytes or fewer.
        if (paused_ && (queued_ <= kQueueBytes / 2 || error_)) {
            paused_ = false;
            resume = true; // an error too: the transfer must hear of it to end
        }
    }
    if (resume && onRoom_) {
        onRoom_();
    }
    if (abandon) {
        abandonNow();
    }
}

void DownloadPipe::reportProgress()
{
    if (!onProgress_) {
        return;
    }
    // The post is made outside mutex_, which the delivery takes (at once on an inline executor).
    const std::lock_guard posting(posting_);
    {
        const std::lock_guard lock(mutex_);
        // Stored even when a delivery is already waiting: three 16,384-byte blocks written to a
        // new file before it runs give one call with 49,152.
        written_ = file_->written();
        expected_ = file_->expected();
        if (detached_ || progressPosted_) {
            return;
        }
        progressPosted_ = true;
    }
    caller_.post([self = shared_from_this()] {
        std::uint64_t written = 0;
        std::optional<std::uint64_t> expected;
        {
            const std::lock_guard lock(self->mutex_);
            // Cleared before the callback, so a block written while it runs can post another
            // delivery.
            self->progressPosted_ = false;
            if (self->detached_) {
                return;
            }
            written = self->written_;
            expected = self->expected_;
        }
        self->onProgress_(written, expected);
    });
}

} // namespace platform
