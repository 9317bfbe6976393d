#include "TarnwellMac/Main/SingleInstanceLock.hpp"

#include "Platform/Foundation/Paths.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell {

namespace {

constexpr mode_t ownerOnly = S_IRUSR | S_IWUSR;

// The lock file opened, made owner-only when missing, through a read-only descriptor when it
// cannot be opened for writing; -1 when it can be neither made nor opened. A symbolic link is not
// followed: the lock is the file of that name.
int openLockFile(const std::filesystem::path& path)
{
    constexpr int flags = O_CLOEXEC | O_NOFOLLOW;
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | flags, ownerOnly);
    return descriptor >= 0 ? descriptor : open(path.c_str(), O_RDONLY | flags);
}

// Why the open lock file cannot keep other users out; null when it is a file of this user's own,
// whose group and others' access is then taken away, so that no other user can open it from now on.
const char* whyNotPrivate(int descriptor)
{
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        return "is not a file of this user's own";
    }
    constexpr mode_t others = S_IRWXG | S_IRWXO;
    if ((info.st_mode & others) != 0 && fchmod(descriptor, info.st_mode & S_IRWXU) != 0) {
        return "cannot be made readable by its owner only";
    }
    return nullptr;
}

// Whether `folder` is a folder of this user's own with mode 0700.
bool isPrivateFolder(const std::filesystem::path& folder)
{
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & ALLPERMS) == S_IRWXU;
}

} // namespace

std::optional<std::filesystem::path> SingleInstanceLock::sessionLocation(const platform::Env& env)
{
    const auto runtime = env.nonEmpty("XDG_RUNTIME_DIR");
    if (runtime && isPrivateFolder(*runtime)) {
        return std::filesystem::path(*runtime) / fileName;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> SingleInstanceLock::location(const platform::Env& env)
{
    const auto data = platform::Paths::applicationSupport(env) / "Tarnwell";
    try {
        platform::Paths::createPrivateDirectories(data);
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
    return data / fileName;
}

std::optional<SingleInstanceLock> SingleInstanceLock::take(const std::optional<std::filesystem::path>& path)
{
    if (!path) {
        std::fprintf(stderr, "tarnwell: no data folder for the lock; not locking it\n");
        return SingleInstanceLock(-1);
    }
    SingleInstanceLock lock(openLockFile(*path));
    if (!lock.held()) {
        std::fprintf(stderr, "tarnwell: cannot create %s; not locking it\n", path->c_str());
        return lock;
    }
    if (const char* why = whyNotPrivate(lock.descriptor_)) {
        std::fprintf(stderr, "tarnwell: %s %s; not locking it\n", path->c_str(), why);
        return SingleInstanceLock(-1);
    }
    if (flock(lock.descriptor_, LOCK_EX | LOCK_NB) == 0) {
        return lock;
    }
    if (errno == EWOULDBLOCK) {
        return std::nullopt;
    }
    std::fprintf(stderr, "tarnwell: cannot lock %s (%s); not locking it\n", path->c_str(), std::strerror(errno));
    return SingleInstanceLock(-1);
}

SingleInstanceLock::SingleInstanceLock(SingleInstanceLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1))
{
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
}

} // namespace tarnwell
