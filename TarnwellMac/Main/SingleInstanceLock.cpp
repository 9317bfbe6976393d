#include "TarnwellMac/Main/SingleInstanceLock.hpp"

#include "Platform/Foundation/Paths.hpp"

#include <cstdio>
#include <string>
#include <system_error>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell {

namespace {

// Whether `folder` is a folder (not a link to one) owned by this user.
bool isOwnFolder(const std::filesystem::path& folder)
{
    struct stat info {};
    return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid();
}

// `folder` made owner-only when missing; false when it cannot be made.
bool madePrivate(const std::filesystem::path& folder)
{
    try {
        platform::Paths::createPrivateDirectories(folder);
        return true;
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
}

// "tarnwell-<uid>" in the temporary folder, owner-only, for sessions without a runtime folder: a
// name per user, so another user's copy never holds this user's lock. None when something that is
// not this user's own folder has the name.
std::optional<std::filesystem::path> privateLockFolder(const platform::Env& env)
{
    const auto folder = platform::Paths::temporary(env) / ("tarnwell-" + std::to_string(getuid()));
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(folder, error)) && !isOwnFolder(folder)) {
        return std::nullopt;
    }
    // Checked again: the name may have been taken between the look and the making.
    return madePrivate(folder) && isOwnFolder(folder) ? std::optional(folder) : std::nullopt;
}

// The lock file opened, made when missing; -1 when it can be neither made nor opened.
int openLockFile(const std::filesystem::path& path)
{
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        return descriptor;
    }
    // A read-only runtime folder: a lock file that is there locks as well through a read-only
    // descriptor.
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// Whether a lock file in `folder` is there or can be made, and opened.
bool canHoldLock(const std::filesystem::path& folder)
{
    const int descriptor = openLockFile(folder / SingleInstanceLock::fileName);
    if (descriptor < 0) {
        return false;
    }
    close(descriptor);
    return true;
}

} // namespace

std::optional<std::filesystem::path> SingleInstanceLock::location(const platform::Env& env)
{
    const auto runtime = env.nonEmpty("XDG_RUNTIME_DIR");
    const auto first = runtime ? std::optional<std::filesystem::path>(*runtime) : privateLockFolder(env);
    if (first && canHoldLock(*first)) {
        return *first / fileName;
    }
    const auto data = platform::Paths::applicationSupport(env) / "Tarnwell";
    if (madePrivate(data) && canHoldLock(data)) {
        return data / fileName;
    }
    return std::nullopt;
}

std::optional<SingleInstanceLock> SingleInstanceLock::take(const std::optional<std::filesystem::path>& path)
{
    if (!path) {
        std::fprintf(stderr, "tarnwell: no folder of this user's own for the lock; not checking for another copy\n");
        return SingleInstanceLock(-1);
    }
    const int descriptor = openLockFile(*path);
    if (descriptor < 0) {
        std::fprintf(stderr, "tarnwell: cannot create %s; not checking for another copy\n", path->c_str());
        return SingleInstanceLock(-1);
    }
    SingleInstanceLock lock(descriptor);
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        return std::nullopt;
    }
    return lock;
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
