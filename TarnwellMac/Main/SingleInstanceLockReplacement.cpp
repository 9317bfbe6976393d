/*
 * Puts a fresh lock file where a foreign entry stands: the constructor creates it under a
 * temporary name, and swapIn exchanges the two names, then removes what came out or puts it back.
 * ownsTemporaryName_ tracks whether the temporary name still denotes the new file, so the
 * destructor unlinks nothing else. Each step works relative to the borrowed descriptor folder_,
 * which must stay open as long as the object lives.
 */
#include "TarnwellMac/Main/SingleInstanceLockReplacement.hpp"

#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "TarnwellMac/Main/SingleInstanceLockError.hpp"
#include "TarnwellMac/Main/SingleInstanceLockFile.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell {

// temporaryName_ is built from the member name_, as the parameter is already moved from, so name_
// must stay declared before it.
SingleInstanceLockReplacement::SingleInstanceLockReplacement(int folder, std::string name,
                                                             std::filesystem::path entry)
    : folder_(folder),
      name_(std::move(name)),
      entry_(std::move(entry)),
      temporaryName_("." + name_ + "." + platform::Uuid::random().uuidString())
{
    const platform::FileDescriptor made = SingleInstanceLockFile::openWithoutWaitingOrFollowing(
        folder_, temporaryName_.c_str(), O_WRONLY | O_CREAT | O_EXCL, SingleInstanceLockFile::ownerOnly);
    if (!made.isOpen()) {
        cannotReplace(errno);
    }
    ownsTemporaryName_ = true;
}

SingleInstanceLockReplacement::~SingleInstanceLockReplacement()
{
    if (ownsTemporaryName_) {
        unlinkat(folder_, temporaryName_.c_str(), 0);
    }
}

void SingleInstanceLockReplacement::swapIn()
{
    if (!exchange(temporaryName_, name_)) {
        const int error = errno;
        if (error != ENOENT) {
            cannotReplace(error);
        }
        // Without RENAME_NOREPLACE this would overwrite a lock file another copy has just put
        // there. On failure the new file keeps its temporary name and the destructor removes it.
        if (renameat2(folder_, temporaryName_.c_str(), folder_, name_.c_str(), RENAME_NOREPLACE) == 0) {
            ownsTemporaryName_ = false;
        }
        return;
    }
    ownsTemporaryName_ = false;
    // The entry is under the temporary name now.
    if (heldByAnotherCopy(temporaryName_)) {
        // Swapped back, the temporary name is the new file's again. If that fails it still names
        // the held file, which must not be unlinked.
        ownsTemporaryName_ = exchange(temporaryName_, name_);
        return;
    }
    if (!remove(temporaryName_)) {
        // Saved first, since the exchange may overwrite errno: a non-empty folder gives ENOTEMPTY,
        // goes back to its place, and is then reported.
        const int error = errno;
        ownsTemporaryName_ = exchange(temporaryName_, name_);
        cannotReplace(error);
    }
}

bool SingleInstanceLockReplacement::exchange(const std::string& from, const std::string& to) const
{
    return renameat2(folder_, from.c_str(), folder_, to.c_str(), RENAME_EXCHANGE) == 0;
}

bool SingleInstanceLockReplacement::heldByAnotherCopy(const std::string& name) const
{
    const platform::FileDescriptor entry =
        SingleInstanceLockFile::openWithoutWaitingOrFollowing(folder_, name.c_str(), O_RDONLY);
    return entry.isOpen() && SingleInstanceLockFile::isHeldByAnotherCopy(entry.get());
}

bool SingleInstanceLockReplacement::remove(const std::string& name) const
{
    struct stat info {};
    if (fstatat(folder_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry already gone counts as removed.
        return errno == ENOENT;
    }
    return unlinkat(folder_, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) == 0;
}

void SingleInstanceLockReplacement::cannotReplace(int error) const
{
    const char* why = error == ENOTEMPTY || error == EEXIST ? "it is a folder with something in it"
                      : error == EINVAL                    ? "this file system cannot swap it for a lock file"
                                                           : std::strerror(error);
    throw SingleInstanceLockError(entry_.string() + " is not a lock file of this user's own and cannot be replaced (" +
                                  why + "); remove it and start again");
}

} // namespace tarnwell
