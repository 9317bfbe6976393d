#pragma once

#include "Platform/Foundation/Env.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnwell {

// A lock that keeps a second copy of this user's out, taken at every start whether or not a
// session bus answers: an exclusive flock, held while this object lives, on a file of the user's
// own that no other user can open.
class SingleInstanceLock {
public:
    static constexpr std::string_view fileName = "tarnwell.lock";

    // The lock every copy of this user's takes, whatever its environment (a runtime folder or none,
    // a session bus or none): "tarnwell.lock" in the application's data folder, the folder made
    // owner-only. None when that folder can be neither made nor restricted.
    static std::optional<std::filesystem::path> location(const platform::Env& env);

    // A second lock, which keeps out a copy of the same session started over other data:
    // "tarnwell.lock" in `XDG_RUNTIME_DIR` when that is a folder of this user's own with mode 0700,
    // as the XDG base-directory rules require of it. None otherwise: a shared or another user's
    // folder is passed over, since others could hold the file.
    static std::optional<std::filesystem::path> sessionLocation(const platform::Env& env);

    // The lock on the file `path`, held; none when another process holds it. `path` is in a folder
    // of the user's own that only they may write (location, sessionLocation). Opening it never
    // waits (a pipe) and never follows a symbolic link. The file is made readable and writable by
    // its owner only, and an existing one of the user's own loses its group's and others' access;
    // one that cannot be opened for writing (a read-only folder) is locked through a read-only
    // descriptor. An entry there that is not a lock file of the user's own (a symbolic link, a
    // folder, a pipe, another user's file or a hard link to any file) is replaced by one: the entry
    // is removed, never what it points to, and a linked file keeps its content and mode; a file of
    // the user's own that another process holds is that process's lock whatever its other names,
    // and is never replaced (none is returned, as for any held lock). Throws
    // SingleInstanceLockError, saying why, where such an entry cannot be replaced (a folder with
    // something in it, a read-only folder, a file system that cannot swap entries): the start must
    // stop then, since a second copy could run. A lock that cannot be had otherwise stops nobody:
    // it is returned not held, with the reason on standard error, for no path, no file there and
    // none can be made, a file whose access cannot be taken away, and a file system that takes no
    // locks.
    static std::optional<SingleInstanceLock> take(const std::optional<std::filesystem::path>& path);

    SingleInstanceLock(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock& operator=(SingleInstanceLock&&) = delete;
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock();

    bool held() const noexcept { return descriptor_ >= 0; }

private:
    // `descriptor`: the locked file's, -1 for a lock not held.
    explicit SingleInstanceLock(int descriptor) noexcept : descriptor_(descriptor) {}

    int descriptor_;
};

} // namespace tarnwell
