#include "TarnwellMac/Main/SingleInstanceLock.hpp"

#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "TarnwellMac/Main/SingleInstanceLockError.hpp"
#include "TarnwellMac/Main/SingleInstanceLockFile.hpp"
#include "TarnwellMac/Main/SingleInstanceLockReplacement.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell {

namespace {

// Looks at the lock's place before giving up, where each finds it changed (other copies replacing
// an entry there at the same moment).
constexpr int maximumLooks = 4;

// What one look at the lock's place came to.
enum class Look { held, heldElsewhere, notLocking, notALockFile, changed };

// The lock file `name` in `folder` opened, made owner-only when missing, through a read-only
// descriptor when it cannot be opened for writing; not open when it can be neither made nor opened.
platform::FileDescriptor openLockFile(int folder, const char* name)
{
    platform::FileDescriptor writable = SingleInstanceLockFile::openWithoutWaitingOrFollowing(
        folder, name, O_RDWR | O_CREAT, SingleInstanceLockFile::ownerOnly);
    if (writable.isOpen()) {
        return writable;
    }
    return SingleInstanceLockFile::openWithoutWaitingOrFollowing(folder, name, O_RDONLY);
}

bool isThere(int folder, const char* name)
{
    struct stat info {};
    return fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Takes group's and others' access away from the user's own lock file, so that no other user can
// open it from now on; false when it cannot.
bool narrowToOwner(int descriptor)
{
    struct stat info {};
    constexpr mode_t others = S_IRWXG | S_IRWXO;
    return fstat(descriptor, &info) == 0 &&
           ((info.st_mode & others) == 0 || fchmod(descriptor, info.st_mode & S_IRWXU) == 0);
}

// Whether `name` in `folder` still names the open file: a copy replacing what was there may have
// swapped it out since it was opened.
bool stillNamed(int folder, const char* name, int descriptor)
{
    struct stat named {};
    struct stat open {};
    return fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(descriptor, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Locks the user's own lock file `lock` opened from `name` in `folder`; what it came to, with the
// reason on standard error where no lock can be had.
Look lockOwnFile(int folder, const char* name, const std::filesystem::path& path, int lock)
{
    if (!narrowToOwner(lock)) {
        std::fprintf(stderr, "tarnwell: %s cannot be made readable by its owner only; not locking it\n", path.c_str());
        return Look::notLocking;
    }
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return Look::heldElsewhere;
        }
        std::fprintf(stderr, "tarnwell: cannot lock %s (%s); not locking it\n", path.c_str(), std::strerror(errno));
        return Look::notLocking;
    }
    return stillNamed(folder, name, lock) ? Look::held : Look::changed;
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
    const platform::FileDescriptor folder(open(path->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) {
        std::fprintf(stderr, "tarnwell: cannot open the folder of %s; not locking it\n", path->c_str());
        return SingleInstanceLock(-1);
    }
    const std::string name = path->filename().string();
    for (int look = 0; look < maximumLooks; ++look) {
        platform::FileDescriptor lock = openLockFile(folder.get(), name.c_str());
        Look outcome = Look::notALockFile;
        if (lock.isOpen() && SingleInstanceLockFile::isOwn(lock.get())) {
            outcome = lockOwnFile(folder.get(), name.c_str(), *path, lock.get());
        } else if (lock.isOpen() && SingleInstanceLockFile::isHeldByAnotherCopy(lock.get())) {
            outcome = Look::heldElsewhere;
        } else if (!lock.isOpen() && !isThere(folder.get(), name.c_str())) {
            std::fprintf(stderr, "tarnwell: cannot create %s; not locking it\n", path->c_str());
            outcome = Look::notLocking;
        }
        switch (outcome) {
        case Look::held:
            return SingleInstanceLock(lock.release());
        case Look::heldElsewhere:
            return std::nullopt;
        case Look::notLocking:
            return SingleInstanceLock(-1);
        case Look::notALockFile:
            SingleInstanceLockReplacement(folder.get(), name, *path).swapIn();
            break;
        case Look::changed:
            break;
        }
    }
    throw SingleInstanceLockError(path->string() + " changed at each look while it was being locked; start again");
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
