#pragma once

#include "Platform/Net/ContentRange.hpp"
#include "Platform/Net/HttpDownloadOptions.hpp"
#include "Platform/Net/HttpError.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The file a download's 2xx body goes to, worked on its file work only, never on the transfer
// thread. A body that replaces the file of a download that is not a resume is written under a
// temporary name beside it and renamed over it only when complete, so a cut transfer leaves the old
// file as it was. A resumed file is rewritten in place by a 200 and continued by a 206 whose range
// answers the request exactly; a 206 found wrong after bytes were appended cuts the file back to
// its old size, while a continuation cut short keeps what arrived (each byte at its offset, like
// those of a first transfer). The first error ends the writing and stays.
class DownloadFile {
public:
    // What the response said about its body, read on the transfer thread.
    struct Head {
        long status = 0;
        std::optional<std::uint64_t> announcedLength;
        std::optional<std::string> contentRange;
    };

    // With `offset` bytes already in `destination` for a resume, 0 otherwise.
    DownloadFile(std::filesystem::path destination, std::uint64_t offset, HttpDownloadOptions options);
    ~DownloadFile();
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    // Opens the file a 2xx response with `head` goes to; a 206 that does not answer the request,
    // a file that cannot be made, or an announced length that does not fit above options.keepFree
    // records the error.
    void open(const Head& head);
    // Appends a block; false, with the error recorded, when it cannot (see writeFailure).
    bool write(std::string_view data);
    // Bytes in the file so far and the expected final size when the server gave a length.
    std::uint64_t written() const { return (appending_ ? offset_ : 0) + received_; }
    std::optional<std::uint64_t> expected() const { return expected_; }
    const std::optional<HttpError>& error() const { return error_; }

    // After a complete transfer: an empty 2xx body still leaves its (empty) file. The file is
    // flushed to disk, and so is the rename of a temporary one. Throws the recorded error,
    // HttpError badServerResponse when a 206 brought fewer bytes than its range, or
    // cannotWriteToFile when the file cannot be completed.
    void finish();
    // Leaves the destination as an ended transfer does: the file closed, a temporary one removed,
    // bytes appended under a wrong range cut off. Once it is done, again does nothing.
    void close();
    // For a transfer whose caller has gone: closes, and removes the destination too when the
    // options ask it.
    void abandon();

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    void decidePartial(const Head& head);
    bool fits(std::uint64_t bytes);
    void replace();
    void openFile(const std::filesystem::path& path, const char* mode);
    void rejectRange(const std::string& why);
    // cannotWriteToFile for the write (or the file's creation) that failed with `error` (an errno
    // value): its detail starts with HttpError::noRoomForFilesDetail for a file system out of file
    // entries (Paths::isOutOfFiles), else with HttpError::notEnoughSpaceDetail for a full disk
    // (ENOSPC) or a spent quota (EDQUOT).
    HttpError writeFailure(int error) const;

    std::filesystem::path destination_;
    std::uint64_t offset_;
    HttpDownloadOptions options_;
    bool appending_ = false;     // bytes are being appended after offset_
    bool rangeRejected_ = false; // the 206 proved not to hold the range asked for
    std::optional<std::filesystem::path> temporary_;
    std::optional<ContentRange> range_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::uint64_t received_ = 0;
    std::optional<std::uint64_t> expected_;
    std::optional<std::uint64_t> spaceLeft_; // the file system's last answer less the bytes written since
    std::uint64_t nextSpaceCheck_ = 0;
    std::optional<HttpError> error_;
};

} // namespace platform
