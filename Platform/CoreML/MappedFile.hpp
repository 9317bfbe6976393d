#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

namespace platform {

// A whole file mapped read-only; the pages are shared with the page cache, so large weight
// files cost resident memory only for what is touched.
class MappedFile {
public:
    // Throws MLModelError (io) naming the file when it cannot be opened or mapped.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();

    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::byte> bytes() const noexcept { return {static_cast<const std::byte*>(address_), size_}; }

    // Drops the whole pages inside `bytes`, a part of some read-only file mapping, from this
    // process: they live on in the page cache and read back from the file if touched again, so a
    // copy of them does not double resident memory.
    static void dropPages(std::span<const std::byte> bytes) noexcept;

private:
    void* address_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace platform
