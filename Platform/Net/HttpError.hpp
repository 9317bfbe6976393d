#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// A transfer that ended without an HTTP response. The codes keep the numbering of the platform
// URL error codes, so logs that print the code stay comparable. A stopped transfer is no error of
// this kind: it ends with platform::CancellationError, like any cancelled task.
class HttpError : public std::runtime_error {
public:
    enum class Code : int {
        unknown = -1,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        httpTooManyRedirects = -1007,
        notConnectedToInternet = -1009,
        badServerResponse = -1011,
        dataLengthExceedsMaximum = -1103,
        secureConnectionFailed = -1200,
        serverCertificateUntrusted = -1202,
        cannotWriteToFile = -3003,
    };

    HttpError(Code code, std::string detail);
    // A copy owns its message. libstdc++ shares a copied message through a reference count the
    // thread checker cannot see, and a transfer's error is copied on one thread and dropped on another.
    HttpError(const HttpError& other) : HttpError(other.code_, other.detail_) {}
    HttpError(HttpError&&) noexcept = default;
    HttpError& operator=(const HttpError& other) { return *this = HttpError(other); }
    HttpError& operator=(HttpError&&) noexcept = default;
    ~HttpError() override = default;

    // How the detail of a cannotWriteToFile starts when a download stopped at the space it must
    // leave free, or at a write that found the disk full or the quota spent, rather than at another
    // failing write.
    static constexpr std::string_view notEnoughSpaceDetail = "not enough space";
    // How the detail of a cannotWriteToFile starts when the file system had bytes free but no file
    // entry (inode) left for the file (Paths::isOutOfFiles).
    static constexpr std::string_view noRoomForFilesDetail = "no room for more files";

    Code code() const { return code_; }
    bool isNotEnoughSpace() const
    {
        return code_ == Code::cannotWriteToFile && detail_.starts_with(notEnoughSpaceDetail);
    }
    bool isOutOfFiles() const { return code_ == Code::cannotWriteToFile && detail_.starts_with(noRoomForFilesDetail); }
    const std::string& detail() const { return detail_; }

    static std::string_view name(Code code);

private:
    Code code_;
    std::string detail_;
};

} // namespace platform
