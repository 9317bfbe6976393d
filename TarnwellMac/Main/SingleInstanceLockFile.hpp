#pragma once

#include "Platform/Foundation/FileDescriptor.hpp"

#include <fcntl.h>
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
        return fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink <= 1;
    }
};

} // namespace tarnwell
