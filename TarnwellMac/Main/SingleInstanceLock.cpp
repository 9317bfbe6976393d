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

// Whether `folder` is a folder of this user's own whose mode, with `permissions` bits looked at,
// is `expected`.
bool isOwnFolder(const std::filesystem::path& folder, mode_t permissions, mode_t expected)
{
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
           (info.st_mode & permissions) == expected;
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

// The lock file opened, made when missing, or the folder opened; -1 when it can be neither made
// nor opened.
int openLockFile(const std::filesystem::path& path)
{
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        return descriptor;
    }
    // A folder, or a read-only runtime folder's lock file: either locks as well through a
    // read-only descriptor.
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
    constexpr mode_t runtimeMode = S_IRWXU;
    const auto runtime = env.nonEmpty("XDG_RUNTIME_DIR");
    if (runtime && isOwnFolder(*runtime, ALLPERMS, runtimeMode) && canHoldLock(*runtime)) {
        return std::filesystem::path(*runtime) / fileName;
    }
    const auto data = platform::Paths::applicationSupport(env) / "Tarnwell";
    if (madePrivate(data) && isOwnFolder(data, S_IRWXG | S_IRWXO, 0)) {
        return data;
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
