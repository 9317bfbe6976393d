#pragma once

#include <filesystem>
#include <vector>

#include <sys/types.h>

namespace testsupport {

// A process of another user that opens each of the given files and folders it may (read-only, as
// anyone with read access can) and holds an exclusive flock on each one it opened, as that user's
// program could, until this object goes; it is then told to end and waited for by its pid. Only
// root can start it: elsewhere it does not run. Made before this process takes the locks under
// test, since it shares the descriptors open when it starts.
class AnotherUsersLocks {
public:
    // The unprivileged user "nobody".
    static constexpr uid_t nobody = 65534;
    // The mode of a folder made under umask 022 (0755): another user may open and lock it.
    static constexpr auto readableByAll = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_exec;

    // Makes `entry` another user's: nobody's, or root's when this process runs as nobody; false
    // where only root could.
    static bool giveToAnotherUser(const std::filesystem::path& entry);

    explicit AnotherUsersLocks(std::vector<std::filesystem::path> paths, uid_t user = nobody);
    ~AnotherUsersLocks();
    AnotherUsersLocks(const AnotherUsersLocks&) = delete;
    AnotherUsersLocks& operator=(const AnotherUsersLocks&) = delete;

    // Whether the process runs as the other user.
    bool running() const noexcept { return running_; }
    // Whether it opened `path`, one of those given, and holds its lock.
    bool holds(const std::filesystem::path& path) const;

private:
    std::vector<std::filesystem::path> paths_;
    std::vector<bool> held_;
    bool running_ = false;
    pid_t child_ = -1;
    int release_ = -1; // closed to tell the process to end
};

} // namespace testsupport
