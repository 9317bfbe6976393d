#pragma once

#include "Platform/Foundation/FileDescriptor.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell {

// The entry at a single-instance lock's place as the lock and its replacement both look at it.
struct SingleInstanceLockFile {
    // A lock file's mode: its owner alone may read or write it.
    static constexpr mode_t ownerOnly = S_IRUSR | S_IWUSR;

    // The entry `name` in the folder open at `folder`, opened with `flags` (and `mode` for one
    // made) without waiting (a pipe) and without following a symbolic link: the lock is the entry
    // of that name itself. Not open, with errno set, when it cannot be opened.
    static platform::FileDescriptor openWithoutWaitingOrFollowing(int folder, const char* name, int flags,
                                                                  mode_t mode = 0)
    {
        return platform::FileDescriptor(openat(folder, name, flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode));
    }

    // Whether the open entry is a lock file of this user's own: a regular file they own with no
    // other name. A hard link to a file is not one: locking it would narrow the mode of the file
    // under its other name. False too when the entry cannot be looked at.
    static bool isOwn(int descriptor)
    {
        struct stat info {};
        return isUsersFile(descriptor, info) && info.st_nlink <= 1;
    }

    // Whether the open entry is a file of this user's own that another copy holds locked, whatever
    // names it has besides: a backup that hard-links the data folder gives a running copy's lock
    // file a second name, and replacing it would let a second copy run over the same data. False
    // when it is not held, is not such a file, or cannot be looked at; it leaves no lock of its own.
    static bool isHeldByAnotherCopy(int descriptor)
    {
        struct stat info {};
        if (!isUsersFile(descriptor, info)) {
            return false;
        }
        if (flock(descriptor, LOCK_SH | LOCK_NB) == 0) {
            flock(descriptor, LOCK_UN);
            return false;
        }
        return errno == EWOULDBLOCK;
    }

private:
    // Whether the open entry is a regular file this user owns, with what was found in `info`.
    static bool isUsersFile(int descriptor, struct stat& info)
    {
        return fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
    }
};

} // namespace tarnwell
