#include "Platform/Net/DownloadFile.hpp"

#include "Platform/Foundation/AtomicFile.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/Uuid.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {
namespace {

// A download that must leave space free asks the file system again after this many bytes.
constexpr std::uint64_t kSpaceRecheckBytes = 16 * 1024 * 1024;

} // namespace

DownloadFile::DownloadFile(std::filesystem::path destination, std::uint64_t offset, HttpDownloadOptions options)
    : destination_(std::move(destination)), offset_(offset), options_(std::move(options))
{
}

DownloadFile::~DownloadFile()
{
    close();
}

void DownloadFile::open(const Head& head)
{
    if (head.status == 206) {
        decidePartial(head);
    } else {
        replace();
        expected_ = head.announcedLength;
    }
    if (file_ && expected_ && *expected_ > written()) {
        fits(*expected_ - written());
    }
}

bool DownloadFile::write(std::string_view data)
{
    if (error_ || !file_) {
        return false;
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
        error_ = writeFailure(errno);
        return false;
    }
    received_ += data.size();
    return true;
}

void DownloadFile::finish()
{
    if (error_) {
        throw *error_;
    }
    if (file_ && (std::fflush(file_.get()) != 0 || ::fsync(::fileno(file_.get())) != 0 ||
                  std::fclose(file_.release()) != 0)) {
        throw writeFailure(errno);
    }
    if (range_ && received_ != range_->length()) {
        rejectRange("fewer bytes than the range holds");
        throw *error_;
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

void DownloadFile::close()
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

void DownloadFile::abandon()
{
    close();
    if (options_.discardWhenAbandoned) {
        std::error_code ignored;
        std::filesystem::remove(destination_, ignored);
    }
}

// Whether `bytes` more fit above the space the transfer must leave free; records the error when
// they do not. The file system is asked again when the bytes written since its last answer come
// near what it had, and after every kSpaceRecheckBytes written (others write too).
bool DownloadFile::fits(std::uint64_t bytes)
{
    if (options_.keepFree == 0) {
        return true;
    }
    if (!spaceLeft_ || *spaceLeft_ < bytes + options_.keepFree || received_ >= nextSpaceCheck_) {
        if (file_ && std::fflush(file_.get()) != 0) { // buffered bytes count as used
            error_ = writeFailure(errno);
            return false;
        }
        const auto folder = destination_.parent_path();
        spaceLeft_ = options_.freeSpace ? options_.freeSpace(folder) : Paths::freeSpace(folder);
        nextSpaceCheck_ = received_ + kSpaceRecheckBytes;
    }
    if (spaceLeft_ && *spaceLeft_ < bytes + options_.keepFree) {
        error_ = HttpError(HttpError::Code::cannotWriteToFile,
                           std::string(HttpError::notEnoughSpaceDetail) + " for " + destination_.string() + ": " +
                               std::to_string(bytes) + " bytes to write must leave " +
                               std::to_string(options_.keepFree) + " of " + std::to_string(*spaceLeft_) +
                               " bytes free");
        return false;
    }
    return true;
}

// A full disk or a spent quota reads as not enough space, and a file system out of file entries as
// no room for more files, so that callers can say so.
HttpError DownloadFile::writeFailure(int error) const
{
    const auto cause = destination_.string() + ": " + std::generic_category().message(error);
    if (Paths::isOutOfFiles(destination_, std::error_code(error, std::generic_category()))) {
        return HttpError(HttpError::Code::cannotWriteToFile,
                         std::string(HttpError::noRoomForFilesDetail) + " for " + cause);
    }
    if (error == ENOSPC || error == EDQUOT) {
        return HttpError(HttpError::Code::cannotWriteToFile,
                         std::string(HttpError::notEnoughSpaceDetail) + " for " + cause);
    }
    return HttpError(HttpError::Code::cannotWriteToFile, cause);
}

// A 206 is taken only when its range starts where the request asked, runs to the end of the file
// and has the length of the body. Without a range request only a 206 holding the whole file is
// taken, and then it replaces the file like a 200.
void DownloadFile::decidePartial(const Head& head)
{
    range_ = head.contentRange ? ContentRange::parse(*head.contentRange) : std::nullopt;
    const auto announced = head.announcedLength;
    const bool matches = range_ && range_->first == offset_ && (!announced || *announced == range_->length()) &&
                         (offset_ > 0 ? !range_->completeLength || range_->reachesEnd() : range_->reachesEnd());
    if (!matches) {
        error_ = HttpError(HttpError::Code::badServerResponse, "partial content \"" +
                                                                   head.contentRange.value_or("") +
                                                                   "\" does not answer a request from byte " +
                                                                   std::to_string(offset_));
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

void DownloadFile::replace()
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
void DownloadFile::openFile(const std::filesystem::path& path, const char* mode)
{
    file_.reset(std::fopen(path.c_str(), mode));
    if (!file_) {
        error_ = writeFailure(errno);
        return;
    }
    std::error_code error;
    Paths::restrictToOwner(path, error);
    if (error) {
        file_.reset();
        error_ = HttpError(HttpError::Code::cannotWriteToFile, path.string());
    }
}

void DownloadFile::rejectRange(const std::string& why)
{
    rangeRejected_ = true;
    error_ = HttpError(HttpError::Code::badServerResponse, "partial content with " + why);
}

} // namespace platform
