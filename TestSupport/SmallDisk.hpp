#pragma once

// A small disk for one test: a tmpfs of a given size mounted on a folder of its own, grown as a
// user grows a disk or frees space on it, and where asked with a bound on its file entries (inodes)
// that files made to fill it use up while bytes stay free. Mounting takes the right to (root, as the
// test machines run); skipReason() says why where it cannot. Unmounted when it goes.

#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

class SmallDisk {
public:
    // A disk of `bytes`, rounded up to whole pages, with room for `fileEntries` files and folders
    // (its root among them) where given.
    explicit SmallDisk(std::uint64_t bytes, std::optional<std::uint64_t> fileEntries = {})
        : size_(wholePages(bytes)), fileEntries_(fileEntries)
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

    // Makes empty files in a folder of its own until the disk, made with a bound on its file
    // entries, has none left, so that the next file or folder made fails with ENOSPC though bytes
    // are free. Throws std::logic_error for a disk made without a bound, std::system_error for any
    // other failure.
    void useUpFileEntries()
    {
        if (!fileEntries_) throw std::logic_error("a disk without a bound on its file entries");
        std::filesystem::create_directory(filler());
        for (std::uint64_t made = 0;; ++made) {
            const auto file = filler() / std::to_string(made);
            const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (descriptor < 0) {
                if (errno == ENOSPC) return;
                throw std::system_error(errno, std::generic_category(), "filling " + file.string());
            }
            ::close(descriptor);
        }
    }
    // Removes the files useUpFileEntries made, as a user deletes files to make room.
    void freeFileEntries() { std::filesystem::remove_all(filler()); }

private:
    std::filesystem::path filler() const { return folder_.path() / ".filler"; }
    static std::uint64_t wholePages(std::uint64_t bytes)
    {
        const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        return (bytes + page - 1) / page * page;
    }
    std::string options() const
    {
        return "size=" + std::to_string(size_) + ",mode=0700" +
               (fileEntries_ ? ",nr_inodes=" + std::to_string(*fileEntries_) : "");
    }

    platform::TemporaryDirectory folder_{"small-disk"};
    std::uint64_t size_;
    std::optional<std::uint64_t> fileEntries_;
    bool mounted_ = false;
    std::optional<std::string> skipReason_;
};

} // namespace testsupport
