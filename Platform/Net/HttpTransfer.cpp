/*
 * Turns a request into a configured libcurl easy handle and gathers what comes back, for a loop
 * that drives the handle. The constructor builds the header list and sets the options; begin then
 * starts both deadlines. While libcurl works, its callbacks note the time of activity, collect
 * header fields and pass body blocks to a sink, which takes, holds or refuses them. The loop's
 * side asks overdue and resumeIfAsked along the way, gets an exception from failureFor and closes
 * with end. The callbacks and these methods share lastActivity_, paused_ and sinkError_ without a
 * lock, so they must run on one thread.
 */
#include "Platform/Net/HttpTransfer.hpp"

#include "Platform/Net/TrustCertificates.hpp"
#include "Platform/Runtime/InlineExecutor.hpp"

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

// A server's announced length is trusted for pre-allocation only up to this size.
constexpr curl_off_t kMaximumReservation = 256 * 1024 * 1024;

// The result is a view into the caller's characters and lives no longer than they do. Text of
// nothing but blanks gives an empty view.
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

// Folds libcurl's many results into the few codes callers tell apart. The handle is needed as
// well, because a failed connect is split by the system error stored in it.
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
        // ENETUNREACH means this machine has no route to the network, so it counts as being
        // offline. Another error, such as a refused connection, is put down to the host.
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
        // A sink that refuses a block also makes libcurl report a write error. failureFor looks at
        // the sink's own error first, so this code stands only when the sink recorded none.
        return HttpError::Code::cannotWriteToFile;
    default:
        return HttpError::Code::unknown;
    }
}

// The first option libcurl refuses ends the constructor with an exception, so no half-configured
// transfer gets out.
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

// A colon would end the name early, and a semicolon would clash with the "Name;" form that
// setHeaderList uses for empty values. Bytes from 0x80 up fail whether char is signed or not: as
// negative numbers they are below the space, otherwise they are above 0x7F.
bool isFieldName(std::string_view name)
{
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F && c != ':' && c != ';'; });
}

std::string describe(std::chrono::milliseconds duration)
{
    return std::to_string(duration.count()) + " ms";
}

} // namespace

// The time-out is read from request_, not from the parameter, which has been moved from by then.
// That works because request_ is declared, and so initialised, before idleTimeout_.
HttpTransfer::HttpTransfer(HttpRequest request, std::shared_ptr<const HttpConnectionShare> share,
                           const HttpSessionConfiguration& configuration, Clock& clock)
    : request_(std::move(request)),
      share_(std::move(share)),
      easy_(curl_easy_init()),
      clock_(clock),
      idleTimeout_(request_.timeout.value_or(configuration.requestTimeout)),
      resourceTimeout_(configuration.resourceTimeout),
      bodySink_([this](std::string_view data) { return appendToBody(data) ? Intake::taken : Intake::refused; })
{
    if (!easy_) {
        throw std::bad_alloc();
    }
    // Without a maximum, bodyLimit_ keeps the largest 64-bit value, so appendToBody needs no
    // separate case for an unbounded body.
    if (request_.maximumBodySize) {
        bodyLimit_ = *request_.maximumBodySize;
    }
    // The list must be complete before configure hands its head to libcurl, which keeps the
    // pointer and does not copy the list.
    setHeaderList();
    configure(configuration);
    setMethodAndBody();
}

HttpTransfer::~HttpTransfer() = default;

void HttpTransfer::configure(const HttpSessionConfiguration& configuration)
{
    CURL* easy = easy_.get();
    setOption(curl_easy_setopt(easy, CURLOPT_URL, request_.url.c_str()));
    setOption(curl_easy_setopt(easy, CURLOPT_SHARE, share_->handle()));
    // Keeps libcurl from using signals for its time-outs, since a signal concerns the whole
    // process and not just the transfer's thread.
    setOption(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    // Ending a transfer that is still looking up its host leaves the lookup's thread to finish
    // alone, instead of waiting for it on the transfer thread while a silent DNS server times out.
    setOption(curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L));
    setOption(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    // Redirects are held to the same two schemes, so a server cannot send the transfer on to a
    // file: or ftp: address.
    setOption(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    setOption(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
    setOption(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, configuration.maximumRedirects));
    setOption(trustCertificates(easy, configuration.certificateAuthorities,
                                configuration.systemTrustStore.value_or(SystemTrustStore::ofLibcurl())));
    setOption(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList_.get()));
    // libcurl writes its message into this member during the transfer, and the callbacks below get
    // this object's address. Both rely on the transfer staying in place, which its deleted copy
    // operations ensure.
    setOption(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_.data()));
    setOption(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeader));
    setOption(curl_easy_setopt(easy, CURLOPT_HEADERDATA, this));
    setOption(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::onBody));
    setOption(curl_easy_setopt(easy, CURLOPT_WRITEDATA, this));
    // libcurl leaves progress calls off by default. Without this line onProgress would not run,
    // and a long upload would look idle.
    setOption(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
    setOption(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &HttpTransfer::onProgress));
    setOption(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this));
}

void HttpTransfer::setHeaderList()
{
    const auto append = [this](const std::string& line) {
        // Appending returns the head of the list, which after the first line is the pointer
        // headerList_ already owns. It is therefore released before the reset, which would
        // otherwise free the list just extended. When the append fails, headerList_ still owns the
        // old list.
        curl_slist* extended = curl_slist_append(headerList_.get(), line.c_str());
        if (extended == nullptr) {
            throw std::bad_alloc();
        }
        (void)headerList_.release();
        headerList_.reset(extended);
    };
    for (const auto& [name, value] : request_.headers.fields()) {
        // Checked before anything is sent: a name or value with a line break would split into
        // further header lines.
        if (!isFieldName(name) || !isFieldValue(value)) {
            throw HttpError(HttpError::Code::badURL, "malformed header field \"" + name + "\"");
        }
        // "Name;" is libcurl's spelling of a field with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // libcurl would add these on its own (a form type for any POST); requests go out exactly as
    // the caller typed them.
    if (!request_.headers.contains("Content-Type")) {
        append("Content-Type:");
    }
    if (!request_.headers.contains("Expect")) {
        append("Expect:");
    }
}

// Picks the libcurl mode that gives the right body handling, then corrects the method's name where
// that mode would send another. A HEAD request goes out without its body even if one was set.
void HttpTransfer::setMethodAndBody()
{
    CURL* easy = easy_.get();
    const std::string& method = request_.method;
    const bool hasBody = request_.body.has_value();
    if (method == "GET" && !hasBody) {
        setOption(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
    } else if (method == "HEAD") {
        setOption(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
    } else if (hasBody || method == "POST") {
        if (!hasBody) {
            request_.body.emplace(); // libcurl reads an empty body from it
        }
        // The explicit size lets the body contain NUL bytes. libcurl does not copy the data, so
        // request_.body must stay unchanged until the transfer has ended.
        setOption(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body->size())));
        setOption(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body->data()));
    }
    // Post fields make libcurl send POST, and a handle without them sends GET, so other names are
    // put over that. PUT with a body is a post named PUT; DELETE without one is a get named
    // DELETE.
    if (method != "GET" && method != "HEAD" && method != "POST") {
        setOption(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()));
    } else if (method == "GET" && hasBody) {
        // The body has switched the handle to POST; this restores the name the caller asked for.
        setOption(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET"));
    }
}

// Must run before overdue is first asked: until then both time points hold their default values,
// and the deadlines would be reckoned from those.
void HttpTransfer::begin()
{
    lastActivity_ = clock_.now();
    resourceDeadline_ = lastActivity_ + resourceTimeout_;
}

std::optional<HttpError> HttpTransfer::overdue(CURLM* multi)
{
    const auto now = clock_.now();
    // A paused transfer waits on its own sink, not on the server.
    const auto idleDeadline = paused_ ? Clock::TimePoint::max() : lastActivity_ + idleTimeout_;
    // The idle deadline is tested first, so it names the cause when both have passed. While the
    // transfer is paused, only the resource deadline can end it.
    if (now >= idleDeadline) {
        return HttpError(HttpError::Code::timedOut, "no data for " + describe(idleTimeout_));
    }
    if (now >= resourceDeadline_) {
        return HttpError(HttpError::Code::timedOut, "transfer exceeded " + describe(resourceTimeout_));
    }
    // An earlier wake-up still pending is kept: deadlines only move later, and the woken loop asks again.
    const auto deadline = std::min(idleDeadline, resourceDeadline_);
    // With an idle time-out of 60 s, a transfer begun at 0 s arms the alarm for 60 s. Data at 10 s
    // moves the deadline to 70 s, but the alarm stays; when it fires at 60 s, it is no longer
    // pending and is set for 70 s. After a pause the deadline can fall from the resource deadline
    // back to an idle one, and then the comparison with armedFor_ replaces the later alarm.
    if (!(armedFor_ && *armedFor_ <= deadline && now < *armedFor_)) {
        alarm_ = clock_.scheduleAt(deadline, InlineExecutor::shared(), [multi] { curl_multi_wakeup(multi); });
        armedFor_ = deadline;
    }
    return std::nullopt;
}

std::exception_ptr HttpTransfer::failureFor(CURLcode result) const
{
    if (result == CURLE_OK) {
        return nullptr;
    }
    // A refused block reaches libcurl only as a short write, so the sink's recorded error says
    // more than the result does.
    if (sinkError_) {
        return std::make_exception_ptr(*sinkError_);
    }
    // libcurl does not fill the buffer for every failure; the general text for the result stands
    // in when it is empty.
    const bool described = errorBuffer_[0] != '\0';
    return std::make_exception_ptr(
        HttpError(codeFor(result, easy_.get()), described ? errorBuffer_.data() : curl_easy_strerror(result)));
}

// The order matters: the alarm goes first, the body's completion runs before the end handler, and
// ended_ is set last. Its release store pairs with the acquire in hasEnded and waitUntilEnded, so
// whoever sees the end also sees what the handlers wrote.
void HttpTransfer::end(std::exception_ptr failure)
{
    alarm_.cancel();
    if (!failure && bodyComplete_) {
        bodyComplete_();
    }
    if (endHandler_) {
        endHandler_(std::move(failure));
    }
    ended_.store(true, std::memory_order_release);
    ended_.notify_all();
}

bool HttpTransfer::resumeIfAsked()
{
    // While the transfer is not paused the request is left unread, so one that arrives just ahead
    // of the pause is not lost. The exchange uses up a request, so each serves one pause.
    if (!paused_ || !resumeRequested_.exchange(false, std::memory_order_acq_rel)) {
        return false;
    }
    // Cleared before libcurl goes on, because onBody may run inside curl_easy_pause and set it
    // again when the sink is still full. Clearing it afterwards would wipe out that new pause.
    paused_ = false;
    // Time spent paused does not count as idle: with a 60 s time-out, data at 10 s and a resume at
    // 100 s, the deadline becomes 160 s and not 70 s.
    lastActivity_ = clock_.now();
    curl_easy_pause(easy_.get(), CURLPAUSE_CONT); // may hand the held block to the sink at once
    return true;
}

long HttpTransfer::status() const
{
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::optional<std::uint64_t> HttpTransfer::announcedLength() const
{
    curl_off_t length = -1;
    curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // libcurl reports -1 for an unknown length, while 0 is a real length and is returned as such.
    return length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
}

bool HttpTransfer::appendToBody(std::string_view data)
{
    // The announced length is looked at only while nothing is held, so an oversized body is
    // refused at its first block and not after filling memory up to the bound.
    if (body_.empty()) {
        const auto length = announcedLength();
        if (length && *length > bodyLimit_) {
            sinkError_ = HttpError(HttpError::Code::dataLengthExceedsMaximum,
                                   "body of " + std::to_string(*length) + " bytes announced, longer than " +
                                       std::to_string(bodyLimit_) + " bytes");
            return false;
        }
        // One allocation for a body of announced length instead of a chain of regrowths.
        if (length && *length > 0 && *length <= static_cast<std::uint64_t>(kMaximumReservation)) {
            // A body announced at 300 MiB is above the 256 MiB cap, so it gets no reservation and
            // grows as its blocks arrive.
            body_.reserve(static_cast<std::size_t>(*length));
        }
    }
    // The body never grows past the limit, so the subtraction cannot wrap, whereas adding the
    // sizes could overflow. With a limit of 10 and 8 bytes held, a block of 3 exceeds the 2 left
    // and is refused whole.
    if (data.size() > bodyLimit_ - body_.size()) {
        sinkError_ = HttpError(HttpError::Code::dataLengthExceedsMaximum,
                               "body longer than " + std::to_string(bodyLimit_) + " bytes");
        return false;
    }
    body_.append(data);
    return true;
}

// Moves the fields and the body out, so it gives the full response once.
HttpResponse HttpTransfer::takeResponse()
{
    long version = CURL_HTTP_VERSION_1_1;
    curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_VERSION, &version);
    // Versions other than 3 and 2 count as 1, which covers both 1.0 and 1.1.
    const int major = version == CURL_HTTP_VERSION_3 ? 3 : version == CURL_HTTP_VERSION_2_0 ? 2 : 1;
    return HttpResponse{.status = static_cast<int>(status()),
                        .headers = std::move(headers_),
                        .body = std::move(body_),
                        .httpVersion = major};
}

// libcurl calls this once for each complete header line, status lines included. A return value
// other than the line's length would end the transfer.
size_t HttpTransfer::onHeader(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<HttpTransfer*>(user);
    transfer.lastActivity_ = transfer.clock_.now();
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // The split is at the first colon, so later ones stay in the value: "X-Time: 10:30"
        // becomes "X-Time" and "10:30". The blank line that closes the header has no colon and is
        // skipped.
        transfer.headers_ = {}; // a new response (redirect, 100 Continue): earlier fields are not its own
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        transfer.headers_.add(std::string(trimmed(line.substr(0, colon))),
                              std::string(trimmed(line.substr(colon + 1))));
    }
    return size * count;
}

// Translates the sink's answer into libcurl's return values: the full length to go on, a pause, or
// 0 to fail the transfer. The block is a view into libcurl's buffer, so a sink must copy what it
// wants to keep.
size_t HttpTransfer::onBody(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<HttpTransfer*>(user);
    transfer.lastActivity_ = transfer.clock_.now();
    switch (transfer.bodySink_(std::string_view(data, size * count))) {
    case Intake::taken:
        return size * count;
    case Intake::full:
        // Stops the idle deadline in overdue and lets resumeIfAsked act. libcurl keeps the whole
        // block and delivers it again on resuming, so a sink that answers full must not have used
        // part of it.
        transfer.paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    case Intake::refused:
        break;
    }
    return 0;
}

// Only sending counts here: received bytes were counted as they were delivered, and counting them
// again when libcurl reports progress later would move the idle deadline past their arrival.
int HttpTransfer::onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    auto& transfer = *static_cast<HttpTransfer*>(user);
    if (uploaded != transfer.uploaded_) {
        transfer.uploaded_ = uploaded;
        transfer.lastActivity_ = transfer.clock_.now();
    }
    // Zero lets the transfer go on; another value, apart from libcurl's own continue code, would
    // abort it.
    return 0;
}

} // namespace platform
