#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace platform {

// An exclusive flock on a lock file, held while this object lives. Every open of the file takes
// part, in this process as in others; a kill releases it. The file stays when it goes.
class FileLock {
public:
    // How often a waiting caller tries again while another holds the lock.
    static constexpr std::chrono::milliseconds retryInterval{200};

    // The lock on `file`, made when missing (its owner's only); none when another holds it.
    // Throws std::system_error naming the file when it can be neither made nor opened.
    static std::optional<FileLock> tryTake(const std::filesystem::path& file);


    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int descriptor) noexcept : descriptor_(descriptor) {}

    int descriptor_;
};

} // namespace platform
