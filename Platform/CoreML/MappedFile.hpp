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

private:
    void* address_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace platform
