#pragma once

// A small disk for one test: a tmpfs of a given size mounted on a folder of its own, grown as a
// user grows a disk or frees space on it. Mounting takes the right to (root, as the test machines
// run); skipReason() says why where it cannot. Unmounted when it goes.

#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace testsupport {

class SmallDisk {
public:
    // A disk of `bytes`, rounded up to whole pages.
    explicit SmallDisk(std::uint64_t bytes) : size_(wholePages(bytes))
    {
        if (::mount("tarnwell-small-disk", folder_.path().c_str(), "tmpfs", 0, options().c_str()) != 0) {
            skipReason_ = std::string("a tmpfs cannot be mounted here (it takes root): ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk()
    {
        if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::optional<std::string>& skipReason() const { return skipReason_; }
    const std::filesystem::path& path() const { return folder_.path(); }

    // Grows the disk, and so its free space, by `bytes` at least (whole pages). Throws
    // std::system_error when the disk cannot be grown.
    void grow(std::uint64_t bytes)
    {
        size_ = wholePages(size_ + bytes);
        if (::mount(nullptr, folder_.path().c_str(), nullptr, MS_REMOUNT, options().c_str()) != 0) {
            throw std::system_error(errno, std::generic_category(), "growing " + folder_.path().string());
        }
    }

private:
    static std::uint64_t wholePages(std::uint64_t bytes)
    {
        const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        return (bytes + page - 1) / page * page;
    }
    std::string options() const { return "size=" + std::to_string(size_) + ",mode=0700"; }

    platform::TemporaryDirectory folder_{"small-disk"};
    std::uint64_t size_;
    bool mounted_ = false;
    std::optional<std::string> skipReason_;
};

} // namespace testsupport
