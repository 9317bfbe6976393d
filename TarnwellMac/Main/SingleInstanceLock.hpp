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

    // Where the lock file is: in `XDG_RUNTIME_DIR`, else in "tarnwell-<uid>", a folder of this
    // user's own in the temporary folder (made owner-only when missing). None when that name is
    // taken by something that is not this user's own folder, or cannot be made.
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
