#pragma once

#include "Platform/Foundation/Env.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnwell {

// The lock file that keeps a second copy out where no session bus answers: an exclusive flock on
// "tarnwell.lock", held while this object lives.
class SingleInstanceLock {
public:
    static constexpr std::string_view fileName = "tarnwell.lock";

    // Where the lock file is: the first of these places where one is or can be made, each copy of
    // this user's finding the same:
    // - `XDG_RUNTIME_DIR`;
    // - without it, "tarnwell-<uid>" in the temporary folder, a folder of this user's own (made
    //   owner-only when missing), unless something else has the name (another user may make it);
    // - the application's data folder, which is this user's and which nobody else can make: for a
    //   read-only runtime folder without a lock file, and for the name taken in the temporary folder.
    // None when no lock file can be had in any of them.
    static std::optional<std::filesystem::path> location(const platform::Env& env);

    // The lock at `path`, held; none when another process holds it. A place where no lock can be
    // had (no path, or no lock file there that can be made or opened) stops nobody: the lock is
    // then returned not held, with the reason on standard error. An existing lock file that cannot
    // be opened for writing (a read-only runtime folder) is locked through a read-only descriptor.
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
