#include "Platform/Net/HttpClient.hpp"

#include "Platform/Foundation/AtomicFile.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Platform/Net/ContentRange.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/InlineExecutor.hpp"
#include "Platform/Runtime/TimerHandle.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform {
namespace {

// A server's announced length is trusted for pre-allocation only up to this size.
constexpr curl_off_t kMaximumReservation = 256 * 1024 * 1024;
// The bound on the in-memory body of a download answered with another status than a success,
// when the request sets none.
constexpr std::size_t kMaximumDownloadErrorBodyBytes = 1024 * 1024;
// A download that must leave space free asks the file system again after this many bytes.
constexpr std::uint64_t kSpaceRecheckBytes = 16 * 1024 * 1024;
// The longest single wait for socket activity; the time-outs themselves wake the wait earlier.
constexpr int kLongestPollMs = 1000;
using std::chrono::milliseconds;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ShareDeleter {
    void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using File = std::unique_ptr<std::FILE, FileCloser>;

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trimmed(std::string_view text)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Everything the callbacks of one transfer touch; lives on the calling thread's stack.
struct Transfer {
    CURL* easy = nullptr;
    HttpHeaders headers;
    std::string body;
    // Longest body kept in `body`: longer ones end the transfer before they are buffered.
    std::uint64_t bodyLimit = std::numeric_limits<std::uint64_t>::max();
    std::function<bool(std::string_view)> bodySink;
    std::optional<HttpError> sinkError;
    const char* errorBuffer = nullptr;
    Clock* clock = nullptr;
    Clock::TimePoint lastActivity{};
    curl_off_t uploaded = 0;
};

// Adds a block of the body kept in memory. A body announced or grown past the transfer's bound
// records dataLengthExceedsMaximum and returns false, which ends the transfer.
bool appendToBody(Transfer& transfer, std::string_view data)
{
    if (transfer.body.empty()) {
        curl_off_t length = -1;
        curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > 0 && static_cast<std::uint64_t>(length) > transfer.bodyLimit) {
            transfer.sinkError = HttpError(HttpError::Code::dataLengthExceedsMaximum,
                                           "body of " + std::to_string(length) + " bytes announced, longer than " +
                                               std::to_string(transfer.bodyLimit) + " bytes");
            return false;
        }
        // One allocation for a body of announced length instead of a chain of regrowths.
        if (length > 0 && length <= kMaximumReservation) {
            transfer.body.reserve(static_cast<std::size_t>(length));
        }
    }
    if (data.size() > transfer.bodyLimit - transfer.body.size()) {
        transfer.sinkError = HttpError(HttpError::Code::dataLengthExceedsMaximum,
                                       "body longer than " + std::to_string(transfer.bodyLimit) + " bytes");
        return false;
    }
    transfer.body.append(data);
    return true;
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.lastActivity = transfer.clock->now();
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.headers = {}; // a new response (redirect, 100 Continue): earlier fields are not its own
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        transfer.headers.add(std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.lastActivity = transfer.clock->now();
    return transfer.bodySink(std::string_view(data, size * count)) ? size * count : 0;
}

// Only sending counts here: received bytes were counted as they were delivered, and counting them
// again when libcurl reports progress later would move the idle deadline past their arrival.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (uploaded != transfer.uploaded) {
        transfer.uploaded = uploaded;
        transfer.lastActivity = transfer.clock->now();
    }
    return 0;
}

HttpError::Code codeFor(CURLcode result, CURL* easy)
{
    switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return HttpError::Code::unsupportedURL;
    case CURLE_URL_MALFORMAT:
        return HttpError::Code::badURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpError::Code::cannotFindHost;
    case CURLE_COULDNT_CONNECT: {
        long osError = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
        return osError == ENETUNREACH ? HttpError::Code::notConnectedToInternet : HttpError::Code::cannotConnectToHost;
    }
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError::Code::timedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2_STREAM:
        return HttpError::Code::networkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP3:
        return HttpError::Code::badServerResponse;
    case CURLE_TOO_MANY_REDIRECTS:
        return HttpError::Code::httpTooManyRedirects;
    case CURLE_PEER_FAILED_VERIFICATION:
        return HttpError::Code::serverCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return HttpError::Code::secureConnectionFailed;
    case CURLE_WRITE_ERROR:
        return HttpError::Code::cannotWriteToFile;
    default:
        return HttpError::Code::unknown;
    }
}

void setOption(CURLcode result)
{
    if (result != CURLE_OK) {
        throw HttpError(HttpError::Code::unknown, curl_easy_strerror(result));
    }
}

// A line break or NUL would let a value start a header of its own.
bool isFieldValue(std::string_view value)
{
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool isFieldName(std::string_view name)
{
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F && c != ':' && c != ';'; });
}

HeaderList headerList(const HttpRequest& request)
{
    HeaderList list;
    const auto append = [&](const std::string& line) {
        curl_slist* extended = curl_slist_append(list.get(), line.c_str());
        if (extended == nullptr) {
            throw std::bad_alloc();
        }
        (void)list.release();
        list.reset(extended);
    };
    for (const auto& [name, value] : request.headers.fields()) {
        if (!isFieldName(name) || !isFieldValue(value)) {
            throw HttpError(HttpError::Code::badURL, "malformed header field \"" + name + "\"");
        }
        // "Name;" is libcurl's spelling of a field with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // libcurl would add these on its own (a form type for any POST); requests go out exactly as
    // the caller typed them.
    if (!request.headers.contains("Content-Type")) {
        append("Content-Type:");
    }
    if (!request.headers.contains("Expect")) {
        append("Expect:");
    }
    return list;
}

void setMethodAndBody(CURL* easy, const HttpRequest& request)
{
    static const std::string noBody;
    const std::string& body = request.body ? *request.body : noBody;
    if (request.method == "GET" && !request.body) {
        setOption(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
    } else if (request.method == "HEAD") {
        setOption(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
    } else if (request.body || request.method == "POST") {
        setOption(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
        setOption(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data()));
    }
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
        setOption(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    } else if (request.method == "GET" && request.body) {
        setOption(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET"));
    }
}

std::string describe(std::chrono::milliseconds duration)
{
    return std::to_string(duration.count()) + " ms";
}

} // namespace

struct HttpClient::Share {
    ShareHandle handle;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Share() : handle(curl_share_init())
    {
        if (!handle) {
            throw std::bad_alloc();
        }
        curl_share_setopt(handle.get(), CURLSHOPT_LOCKFUNC, &Share::lock);
        curl_share_setopt(handle.get(), CURLSHOPT_UNLOCKFUNC, &Share::unlock);
        curl_share_setopt(handle.get(), CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(handle.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(handle.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user)
    {
        static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }
};

namespace {

// Wakes a transfer's wait for socket activity when a deadline passes on the session's clock, so
// that a test's manual clock ends a transfer as surely as real time does.
class DeadlineAlarm {
public:
    DeadlineAlarm(Clock& clock, CURLM* multi) : clock_(clock), target_(std::make_shared<Target>(multi)) {}
    ~DeadlineAlarm()
    {
        timer_.cancel();
        // A callback already past its cancellation check may still run: it finds no handle.
        const std::lock_guard guard(target_->mutex);
        target_->multi = nullptr;
    }
    DeadlineAlarm(const DeadlineAlarm&) = delete;
    DeadlineAlarm& operator=(const DeadlineAlarm&) = delete;

    // Makes sure the wait is woken no later than `deadline`. An earlier wake-up still pending is
    // kept: deadlines only move later, and the woken loop asks again.
    void wakeBy(Clock::TimePoint deadline)
    {
        if (armedFor_ && *armedFor_ <= deadline && clock_.now() < *armedFor_) {
            return;
        }
        timer_ = clock_.scheduleAt(deadline, InlineExecutor::shared(), [target = target_] {
            const std::lock_guard guard(target->mutex);
            if (target->multi != nullptr) {
                curl_multi_wakeup(target->multi);
            }
        });
        armedFor_ = deadline;
    }

private:
    struct Target {
        explicit Target(CURLM* handle) : multi(handle) {}
        std::mutex mutex;
        CURLM* multi;
    };

    Clock& clock_;
    std::shared_ptr<Target> target_;
    TimerHandle timer_;
    std::optional<Clock::TimePoint> armedFor_;
};

// Runs one prepared easy handle to its end on a private multi handle, so that a stop request can
// wake the wait at once. Time-outs are kept on the transfer's clock.
void run(Transfer& transfer, milliseconds idleTimeout, milliseconds resourceTimeout, const std::stop_token& stop)
{
    const MultiHandle multi(curl_multi_init());
    if (!multi) {
        throw std::bad_alloc();
    }
    if (curl_multi_add_handle(multi.get(), transfer.easy) != CURLM_OK) {
        throw HttpError(HttpError::Code::unknown, "cannot start transfer");
    }
    struct Attachment {
        CURLM* multi;
        CURL* easy;
        ~Attachment() { curl_multi_remove_handle(multi, easy); }
    } const attachment{multi.get(), transfer.easy};
    const std::stop_callback wake(stop, [&multi] { curl_multi_wakeup(multi.get()); });
    DeadlineAlarm alarm(*transfer.clock, multi.get());

    const auto resourceDeadline = transfer.clock->now() + resourceTimeout;
    transfer.lastActivity = transfer.clock->now();
    int running = 1;
    while (true) {
        throwIfStopRequested(stop);
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            throw HttpError(HttpError::Code::unknown, "transfer failed");
        }
        if (running == 0) {
            break;
        }
        const auto now = transfer.clock->now();
        if (now >= transfer.lastActivity + idleTimeout) {
            throw HttpError(HttpError::Code::timedOut, "no data for " + describe(idleTimeout));
        }
        if (now >= resourceDeadline) {
            throw HttpError(HttpError::Code::timedOut, "transfer exceeded " + describe(resourceTimeout));
        }
        alarm.wakeBy(std::min(transfer.lastActivity + idleTimeout, resourceDeadline));
        curl_multi_poll(multi.get(), nullptr, 0, kLongestPollMs, nullptr);
    }
    throwIfStopRequested(stop);
    int pending = 0;
    const CURLMsg* message = curl_multi_info_read(multi.get(), &pending);
    const CURLcode result = message != nullptr ? message->data.result : CURLE_OK;
    if (result != CURLE_OK) {
        if (transfer.sinkError) {
            throw *transfer.sinkError;
        }
        const bool described = transfer.errorBuffer != nullptr && transfer.errorBuffer[0] != '\0';
        throw HttpError(codeFor(result, transfer.easy), described ? transfer.errorBuffer : curl_easy_strerror(result));
    }
}

long responseStatus(CURL* easy)
{
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// The major version of the HTTP the response came in.
int responseHttpVersion(CURL* easy)
{
    long version = CURL_HTTP_VERSION_1_1;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    if (version == CURL_HTTP_VERSION_3) {
        return 3;
    }
    return version == CURL_HTTP_VERSION_2_0 ? 2 : 1;
}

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
    DownloadSink(Transfer& transfer, std::filesystem::path destination, std::uint64_t offset,
                 const HttpDownloadOptions& options)
        : transfer_(transfer), destination_(std::move(destination)), offset_(offset), options_(options)
    {
    }

    DownloadSink(const DownloadSink&) = delete;
    DownloadSink& operator=(const DownloadSink&) = delete;

    ~DownloadSink()
    {
        file_.reset();
        std::error_code ignored;
        if (temporary_) {
            std::filesystem::remove(*temporary_, ignored);
        }
        if (appending_ && rangeRejected_) {
            std::filesystem::resize_file(destination_, offset_, ignored);
        }
    }

    bool write(std::string_view data)
    {
        if (!decided_) {
            decide();
        }
        if (transfer_.sinkError) {
            return false;
        }
        if (!file_) {
            return appendToBody(transfer_, data);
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
            transfer_.sinkError = HttpError(HttpError::Code::cannotWriteToFile, destination_.string());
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
        if (transfer_.sinkError) {
            throw *transfer_.sinkError;
        }
        if (file_ && (std::fflush(file_.get()) != 0 || ::fsync(::fileno(file_.get())) != 0 ||
                      std::fclose(file_.release()) != 0)) {
            throw HttpError(HttpError::Code::cannotWriteToFile, destination_.string());
        }
        if (range_ && received_ != range_->length()) {
            rejectRange("fewer bytes than the range holds");
            throw *transfer_.sinkError;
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

private:
    void decide()
    {
        decided_ = true;
        const long status = responseStatus(transfer_.easy);
        if (!isSuccess(status)) {
            return;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(transfer_.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        const auto announced =
            length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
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
            transfer_.sinkError =
                HttpError(HttpError::Code::cannotWriteToFile,
                          std::string(HttpError::notEnoughSpaceDetail) + " for " + destination_.string() + ": " + std::to_string(bytes) +
                              " bytes to write must leave " + std::to_string(options_.keepFree) + " of " +
                              std::to_string(*spaceLeft_) + " bytes free");
            return false;
        }
        return true;
    }

    // A 206 is taken only when its range starts where the request asked, runs to the end of the
    // file and has the length of the body. Without a range request only a 206 holding the whole
    // file is taken, and then it replaces the file like a 200.
    void decidePartial(std::optional<std::uint64_t> announced)
    {
        const auto header = transfer_.headers.value("Content-Range");
        range_ = header ? ContentRange::parse(*header) : std::nullopt;
        const bool matches = range_ && range_->first == offset_ && (!announced || *announced == range_->length()) &&
                             (offset_ > 0 ? !range_->completeLength || range_->reachesEnd() : range_->reachesEnd());
        if (!matches) {
            transfer_.sinkError = HttpError(HttpError::Code::badServerResponse,
                                            "partial content \"" + header.value_or("") +
                                                "\" does not answer a request from byte " + std::to_string(offset_));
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
            transfer_.sinkError = HttpError(HttpError::Code::cannotWriteToFile, path.string());
        }
    }

    void rejectRange(const std::string& why)
    {
        rangeRejected_ = true;
        transfer_.sinkError = HttpError(HttpError::Code::badServerResponse, "partial content with " + why);
    }

    std::uint64_t written() const { return (appending_ ? offset_ : 0) + received_; }

    Transfer& transfer_;
    std::filesystem::path destination_;
    std::uint64_t offset_;
    const HttpDownloadOptions& options_;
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

} // namespace

HttpClient::HttpClient(HttpSessionConfiguration configuration, Clock& clock)
    : configuration_(configuration), clock_(&clock)
{
    initialiseCurlOnce();
    share_ = std::make_unique<Share>();
}

HttpClient::~HttpClient() = default;

namespace {

struct PreparedTransfer {
    EasyHandle easy;
    HeaderList headers;
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};
};

void prepare(PreparedTransfer& prepared, Transfer& transfer, const HttpRequest& request, CURLSH* share,
             const HttpSessionConfiguration& configuration, Clock& clock)
{
    prepared.easy.reset(curl_easy_init());
    if (!prepared.easy) {
        throw std::bad_alloc();
    }
    CURL* easy = prepared.easy.get();
    transfer.easy = easy;
    transfer.errorBuffer = prepared.errorBuffer.data();
    transfer.clock = &clock;
    if (request.maximumBodySize) {
        transfer.bodyLimit = *request.maximumBodySize;
    }
    prepared.headers = headerList(request);
    setOption(curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()));
    setOption(curl_easy_setopt(easy, CURLOPT_SHARE, share));
    setOption(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    setOption(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    setOption(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    setOption(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
    setOption(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, configuration.maximumRedirects));
    if (configuration.certificateAuthorities) {
        setOption(curl_easy_setopt(easy, CURLOPT_CAINFO, configuration.certificateAuthorities->c_str()));
    }
    setOption(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, prepared.headers.get()));
    setOption(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, prepared.errorBuffer.data()));
    setOption(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader));
    setOption(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer));
    setOption(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody));
    setOption(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer));
    setOption(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
    setOption(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress));
    setOption(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer));
    setMethodAndBody(easy, request);
}

HttpResponse finishedResponse(Transfer& transfer)
{
    return HttpResponse{.status = static_cast<int>(responseStatus(transfer.easy)),
                        .headers = std::move(transfer.headers),
                        .body = std::move(transfer.body),
                        .httpVersion = responseHttpVersion(transfer.easy)};
}

} // namespace

HttpResponse HttpClient::send(const HttpRequest& request, std::stop_token stop) const
{
    Transfer transfer;
    transfer.bodySink = [&transfer](std::string_view data) { return appendToBody(transfer, data); };
    PreparedTransfer prepared;
    prepare(prepared, transfer, request, share_->handle.get(), configuration_, *clock_);
    run(transfer, request.timeout.value_or(configuration_.requestTimeout), configuration_.resourceTimeout, stop);
    return finishedResponse(transfer);
}

HttpResponse HttpClient::download(const HttpRequest& request, const std::filesystem::path& destination,
                                  const HttpDownloadOptions& options, std::stop_token stop) const
{
    std::error_code error;
    const auto existing = options.resume ? std::filesystem::file_size(destination, error) : 0;
    const std::uint64_t offset = error ? 0 : existing;
    HttpRequest ranged = request;
    ranged.maximumBodySize = request.maximumBodySize.value_or(kMaximumDownloadErrorBodyBytes);
    if (offset > 0) {
        ranged.headers.set("Range", "bytes=" + std::to_string(offset) + "-");
    }
    Transfer transfer;
    DownloadSink sink(transfer, destination, offset, options);
    transfer.bodySink = [&sink](std::string_view data) { return sink.write(data); };
    PreparedTransfer prepared;
    prepare(prepared, transfer, ranged, share_->handle.get(), configuration_, *clock_);
    run(transfer, ranged.timeout.value_or(configuration_.requestTimeout), configuration_.resourceTimeout, stop);
    sink.finish();
    return finishedResponse(transfer);
}

} // namespace platform
