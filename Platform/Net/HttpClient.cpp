#include "Platform/Net/HttpClient.hpp"

#include "Platform/Foundation/AtomicFile.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Platform/Net/ContentRange.hpp"
#include "Platform/Net/HttpTransfer.hpp"
#include "Platform/Net/HttpTransferLoop.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/Continuation.hpp"
#include "Platform/Runtime/TaskContext.hpp"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform {
namespace {

// The bound on the in-memory body of a download answered with another status than a success,
// when the request sets none.
constexpr std::size_t kMaximumDownloadErrorBodyBytes = 1024 * 1024;
// A download that must leave space free asks the file system again after this many bytes.
constexpr std::uint64_t kSpaceRecheckBytes = 16 * 1024 * 1024;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool isSuccess(long status)
{
    return status >= 200 && status < 300;
}

// Where one download's body goes. A 2xx body that replaces the file of a download that is not a
// resume is written under a temporary name beside it and renamed over it only when complete, so a
// cut transfer leaves the old file as it was. A resumed file is rewritten in place by a 200 and
// continued by a 206 whose range answers the request exactly; a 206 found wrong after bytes were
// appended cuts the file back to its old size, while a continuation cut short keeps what arrived
// (each byte at its offset, like those of a first transfer). Any other status goes to memory.
class DownloadSink {
public:
    DownloadSink(HttpTransfer& transfer, std::filesystem::path destination, std::uint64_t offset,
                 HttpDownloadOptions options)
        : transfer_(transfer), destination_(std::move(destination)), offset_(offset), options_(std::move(options))
    {
    }

    DownloadSink(const DownloadSink&) = delete;
    DownloadSink& operator=(const DownloadSink&) = delete;

    ~DownloadSink() { close(); }

    // Leaves the destination as an ended transfer does: the file closed, a temporary one removed,
    // bytes appended under a wrong range cut off. Once; the caller closes the sink when the
    // transfer has ended and it still waits, so that this is done by the time it learns the outcome.
    void close()
    {
        file_.reset();
        std::error_code ignored;
        if (temporary_) {
            std::filesystem::remove(*temporary_, ignored);
            temporary_.reset();
        }
        if (appending_ && rangeRejected_) {
            std::filesystem::resize_file(destination_, offset_, ignored);
            rangeRejected_ = false;
        }
    }

    bool write(std::string_view data)
    {
        if (!decided_) {
            decide();
        }
        if (transfer_.sinkError()) {
            return false;
        }
        if (!file_) {
            return transfer_.appendToBody(data);
        }
        if (range_ && received_ + data.size() > range_->length()) {
            rejectRange("more bytes than the range holds");
            return false;
        }
        if (!fits(data.size())) {
            return false;
        }
        if (spaceLeft_) {
            *spaceLeft_ -= data.size();
        }
        if (std::fwrite(data.data(), 1, data.size(), file_.get()) != data.size()) {
            transfer_.setSinkError(HttpError(HttpError::Code::cannotWriteToFile, destination_.string()));
            return false;
        }
        received_ += data.size();
        if (options_.onProgress) {
            options_.onProgress(written(), expected_);
        }
        return true;
    }

    // After a complete transfer: an empty 2xx body still leaves its (empty) file. Throws HttpError
    // badServerResponse when a 206 brought fewer bytes than its range, cannotWriteToFile when the
    // file cannot be completed.
    void finish()
    {
        if (!decided_) {
            decide();
        }
        if (transfer_.sinkError()) {
            throw *transfer_.sinkError();
        }
        if (file_ && (std::fflush(file_.get()) != 0 || ::fsync(::fileno(file_.get())) != 0 ||
                      std::fclose(file_.release()) != 0)) {
            throw HttpError(HttpError::Code::cannotWriteToFile, destination_.string());
        }
        if (range_ && received_ != range_->length()) {
            rejectRange("fewer bytes than the range holds");
            throw *transfer_.sinkError();
        }
        if (temporary_) {
            try {
                AtomicFile::durableRename(*temporary_, destination_);
            } catch (const std::system_error& failure) {
                throw HttpError(HttpError::Code::cannotWriteToFile, failure.what());
            }
            temporary_.reset();
        }
    }

    // For a transfer whose caller has gone: the destination is removed when the options ask it,
    // once the transfer has ended.
    void abandon()
    {
        if (!options_.discardWhenAbandoned) {
            return;
        }
        close();
        std::error_code ignored;
        std::filesystem::remove(destination_, ignored);
    }

private:
    void decide()
    {
        decided_ = true;
        const long status = transfer_.status();
        if (!isSuccess(status)) {
            return;
        }
        const auto announced = transfer_.announcedLength();
        if (status == 206) {
            decidePartial(announced);
        } else {
            replace();
            expected_ = announced;
        }
        if (file_ && expected_ && *expected_ > written()) {
            fits(*expected_ - written());
        }
    }

    // Whether `bytes` more fit above the space the transfer must leave free; records the error
    // when they do not. The file system is asked again when the bytes written since its last
    // answer come near what it had, and after every kSpaceRecheckBytes written (others write too).
    bool fits(std::uint64_t bytes)
    {
        if (options_.keepFree == 0) {
            return true;
        }
        if (!spaceLeft_ || *spaceLeft_ < bytes + options_.keepFree || received_ >= nextSpaceCheck_) {
            if (file_) {
                std::fflush(file_.get()); // buffered bytes count as used
            }
            const auto folder = destination_.parent_path();
            spaceLeft_ = options_.freeSpace ? options_.freeSpace(folder) : Paths::freeSpace(folder);
            nextSpaceCheck_ = received_ + kSpaceRecheckBytes;
        }
        if (spaceLeft_ && *spaceLeft_ < bytes + options_.keepFree) {
            transfer_.setSinkError(HttpError(HttpError::Code::cannotWriteToFile,
                                             std::string(HttpError::notEnoughSpaceDetail) + " for " +
                                                 destination_.string() + ": " + std::to_string(bytes) +
                                                 " bytes to write must leave " + std::to_string(options_.keepFree) +
                                                 " of " + std::to_string(*spaceLeft_) + " bytes free"));
            return false;
        }
        return true;
    }

    // A 206 is taken only when its range starts where the request asked, runs to the end of the
    // file and has the length of the body. Without a range request only a 206 holding the whole
    // file is taken, and then it replaces the file like a 200.
    void decidePartial(std::optional<std::uint64_t> announced)
    {
        const auto header = transfer_.headers().value("Content-Range");
        range_ = header ? ContentRange::parse(*header) : std::nullopt;
        const bool matches = range_ && range_->first == offset_ && (!announced || *announced == range_->length()) &&
                             (offset_ > 0 ? !range_->completeLength || range_->reachesEnd() : range_->reachesEnd());
        if (!matches) {
            transfer_.setSinkError(HttpError(HttpError::Code::badServerResponse,
                                             "partial content \"" + header.value_or("") +
                                                 "\" does not answer a request from byte " + std::to_string(offset_)));
            return;
        }
        expected_ = offset_ + range_->length();
        if (offset_ == 0) {
            replace();
            return;
        }
        appending_ = true;
        openFile(destination_, "ab");
    }

    void replace()
    {
        if (options_.resume) {
            openFile(destination_, "wb");
            return;
        }
        auto name = destination_.filename();
        name += "." + Uuid::random().uuidString() + ".download";
        temporary_ = destination_.parent_path() / name;
        openFile(*temporary_, "wbx");
    }

    // A download is the application's data: its owner's only, whatever the umask.
    void openFile(const std::filesystem::path& path, const char* mode)
    {
        file_.reset(std::fopen(path.c_str(), mode));
        std::error_code error;
        if (file_) {
            Paths::restrictToOwner(path, error);
        }
        if (!file_ || error) {
            file_.reset();
            transfer_.setSinkError(HttpError(HttpError::Code::cannotWriteToFile, path.string()));
        }
    }

    void rejectRange(const std::string& why)
    {
        rangeRejected_ = true;
        transfer_.setSinkError(HttpError(HttpError::Code::badServerResponse, "partial content with " + why));
    }

    std::uint64_t written() const { return (appending_ ? offset_ : 0) + received_; }

    HttpTransfer& transfer_;
    std::filesystem::path destination_;
    std::uint64_t offset_;
    HttpDownloadOptions options_;
    bool decided_ = false;
    bool appending_ = false;     // bytes are being appended after offset_
    bool rangeRejected_ = false; // the 206 proved not to hold the range asked for
    std::optional<std::filesystem::path> temporary_;
    std::optional<ContentRange> range_;
    File file_;
    std::uint64_t received_ = 0;
    std::optional<std::uint64_t> expected_;
    std::optional<std::uint64_t> spaceLeft_; // the file system's last answer less the bytes written since
    std::uint64_t nextSpaceCheck_ = 0;
};

// A download's transfer, whose body goes to its sink.
struct PreparedDownload {
    std::shared_ptr<HttpTransfer> transfer;
    std::shared_ptr<DownloadSink> sink;
};

// With `resume`, asks for the bytes after those already in `destination`.
PreparedDownload prepareDownload(const HttpRequest& request, const std::filesystem::path& destination,
                                 HttpDownloadOptions options, std::shared_ptr<const HttpConnectionShare> share,
                                 const HttpSessionConfiguration& configuration, Clock& clock)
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
    auto sink = std::make_shared<DownloadSink>(*transfer, destination, offset, std::move(options));
    transfer->setBodySink([sink](std::string_view data) { return sink->write(data); });
    return {std::move(transfer), std::move(sink)};
}

// Awaits the loop's end of `transfer`: resumes with nothing after a response, else throws what
// ended it. Cancelling the task ends the wait at once and the transfer on the loop's next turn.
// `delivered` learns on the loop's thread whether the waiting task took the outcome.
Task<void> awaitEnd(std::shared_ptr<HttpTransfer> transfer, std::function<void(bool delivered)> delivered = {})
{
    HttpTransferLoop& loop = HttpTransferLoop::shared();
    // The transfer owns what it touches: a cancelled task stops waiting at once and the loop
    // drops the transfer on its next turn.
    const std::stop_callback stopping(currentTaskContext()->stopToken, [&loop, transfer] { loop.stop(*transfer); });
    auto start = [&loop, transfer, delivered = std::move(delivered)](Continuation<void> ended) {
        transfer->setEndHandler([ended, delivered](std::exception_ptr failure) {
            const bool taken = failure ? ended.resumeThrowing(std::move(failure)) : ended.resume();
            if (delivered) {
                delivered(taken);
            }
        });
        loop.start(transfer);
    };
    co_await withContinuation<void>(std::move(start));
}

// Completes on `fileWork` the file of a download whose transfer ended with a response; a file
// its task no longer waits for is abandoned.
Task<void> awaitFinish(PreparedDownload download, Executor& fileWork)
{
    auto start = [&fileWork, download](Continuation<void> finished) {
        fileWork.post([download, finished] {
            bool taken = false;
            try {
                download.sink->finish();
                taken = finished.resume();
            } catch (...) {
                taken = finished.resumeThrowing(std::current_exception());
            }
            if (!taken) {
                download.sink->abandon();
            }
        });
    };
    co_await withContinuation<void>(std::move(start));
}

// Blocks the calling thread until the loop has ended `transfer`. Throws what ended it, or
// CancellationError once `stop` is requested (a stop ends the transfer at once).
void runToEnd(const std::shared_ptr<HttpTransfer>& transfer, const std::stop_token& stop)
{
    if (stop.stop_requested()) {
        throw CancellationError();
    }
    auto ended = std::make_shared<std::promise<void>>();
    auto future = ended->get_future();
    transfer->setEndHandler([ended](std::exception_ptr failure) {
        failure ? ended->set_exception(std::move(failure)) : ended->set_value();
    });
    HttpTransferLoop& loop = HttpTransferLoop::shared();
    const std::stop_callback stopping(stop, [&loop, &transfer] { loop.stop(*transfer); });
    loop.start(transfer);
    future.get();
    if (stop.stop_requested()) {
        throw CancellationError();
    }
}

} // namespace

HttpClient::HttpClient(HttpSessionConfiguration configuration, Clock& clock)
    : configuration_(configuration), clock_(&clock)
{
    HttpTransferLoop::shared(); // libcurl is set up before the share
    share_ = std::make_shared<const HttpConnectionShare>();
}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::send(const HttpRequest& request, std::stop_token stop) const
{
    auto transfer = std::make_shared<HttpTransfer>(request, share_, configuration_, *clock_);
    runToEnd(transfer, stop);
    return transfer->takeResponse();
}

Task<HttpResponse> HttpClient::fetch(HttpRequest request) const
{
    auto transfer = std::make_shared<HttpTransfer>(std::move(request), share_, configuration_, *clock_);
    auto ending = awaitEnd(transfer);
    co_await std::move(ending);
    co_return transfer->takeResponse();
}

HttpResponse HttpClient::download(const HttpRequest& request, const std::filesystem::path& destination,
                                  const HttpDownloadOptions& options, std::stop_token stop) const
{
    const auto prepared = prepareDownload(request, destination, options, share_, configuration_, *clock_);
    try {
        runToEnd(prepared.transfer, stop);
        prepared.sink->finish();
    } catch (...) {
        prepared.sink->close();
        throw;
    }
    return prepared.transfer->takeResponse();
}

Task<HttpResponse> HttpClient::fetchDownload(HttpRequest request, std::filesystem::path destination,
                                             HttpDownloadOptions options, Executor& fileWork) const
{
    const auto prepared = prepareDownload(request, destination, std::move(options), share_, configuration_, *clock_);
    auto ending = awaitEnd(prepared.transfer, [sink = prepared.sink](bool delivered) {
        if (!delivered) {
            sink->abandon();
        }
    });
    auto finishing = awaitFinish(prepared, fileWork);
    try {
        co_await std::move(ending);
        co_await std::move(finishing);
    } catch (const CancellationError&) {
        throw; // the file goes with the transfer or the file work that may still hold it
    } catch (...) {
        prepared.sink->close();
        throw;
    }
    co_return prepared.transfer->takeResponse();
}

} // namespace platform
