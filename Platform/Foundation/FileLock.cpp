#include "Platform/Foundation/FileLock.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

// The lock file opened, made when missing. Throws std::system_error naming it.
int openLockFile(const std::filesystem::path& file)
{
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot open the lock file " + file.string());
    }
    return descriptor;
}

// Whether the lock on the open `descriptor` was taken; false when another holds it.
bool locked(int descriptor, const std::filesystem::path& file)
{
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "Cannot lock " + file.string());
        }
    }
    return true;
}

} // namespace

std::optional<FileLock> FileLock::tryTake(const std::filesystem::path& file)
{
    FileLock lock(openLockFile(file));
    if (!locked(lock.descriptor_, file)) return std::nullopt;
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

FileLock::~FileLock()
{
    if (descriptor_ >= 0) ::close(descriptor_);
}

} // namespace platform
