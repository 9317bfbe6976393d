#pragma once

#include "Platform/Foundation/Env.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnwell {

// The lock that keeps a second copy of this user's out, taken at every start whether or not a
// session bus answers: an exclusive flock, held while this object lives, in a place of the user's
// own that nobody else can make, hold or remove.
class SingleInstanceLock {
public:
    static constexpr std::string_view fileName = "tarnwell.lock";

    // What the lock is taken on, each copy of this user's with the same environment finding the
    // same:
    // - "tarnwell.lock" in `XDG_RUNTIME_DIR`, when that is a folder of this user's own with mode
    //   0700, as the XDG base-directory rules require of it, and the file is there or can be
    //   made (a shared or another user's folder is passed over: others could hold the file);
    // - else the application's data folder itself (made owner-only when missing), when it is a
    //   folder of this user's own that nobody else can read: a folder locks without a file in it,
    //   so a read-only one locks too.
    // None when neither is there.
    static std::optional<std::filesystem::path> location(const platform::Env& env);

    // The lock on `path` (a lock file or a folder), held; none when another process holds it. A
    // place where no lock can be had (no path, or a lock file there that can be neither made nor
    // opened) stops nobody: the lock is then returned not held, with the reason on standard error.
    // An existing lock file that cannot be opened for writing (a read-only runtime folder) is
    // locked through a read-only descriptor.
    static std::optional<SingleInstanceLock> take(const std::optional<std::filesystem::path>& path);

    SingleInstanceLock(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock& operator=(SingleInstanceLock&&) = delete;
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock();

    bool held() const noexcept { return descriptor_ >= 0; }

private:
    // `descriptor`: the locked file's or folder's, -1 for a lock not held.
    explicit SingleInstanceLock(int descriptor) noexcept : descriptor_(descriptor) {}

    int descriptor_;
};

} // namespace tarnwell
