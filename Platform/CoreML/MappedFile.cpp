/*
 * Maps a regular file read-only for the lifetime of the object and reports a failed open, stat or
 * map as an io error.
 */
#include "Platform/CoreML/MappedFile.hpp"

#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Call straight after the failed system call, since the reason is read from errno.
[[noreturn]] void fail(const std::filesystem::path& path, const char* what)
{
    throw MLModelError(MLModelError::Code::io, std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

} // namespace

MappedFile::MappedFile(const std::filesystem::path& path)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.isOpen()) fail(path, "Cannot open");
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) fail(path, "Cannot read the size of");
    if (!S_ISREG(status.st_mode)) {
        throw MLModelError(MLModelError::Code::io, "Not a regular file: " + path.string());
    }
    size_ = static_cast<std::size_t>(status.st_size);
    // mmap refuses a length of 0, so an empty file keeps a null address and gives an empty span.
    if (size_ == 0) return;
    // The mapping does not depend on the descriptor staying open.
    address_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (address_ == MAP_FAILED) {
        address_ = nullptr;
        fail(path, "Cannot map");
    }
}

void MappedFile::dropPages(std::span<const std::byte> bytes) noexcept
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds inward to spare neighbouring data: with 4096-byte pages, addresses 5000 to 13000 drop
    // only 8192 to 12288.
    const auto begin = (reinterpret_cast<std::uintptr_t>(bytes.data()) + page - 1) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(bytes.data() + bytes.size()) / page * page;
    if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

MappedFile::~MappedFile()
{
    if (address_) ::munmap(address_, size_);
}

} // namespace platform
