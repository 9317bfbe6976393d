#pragma once

#include <cstddef>

namespace platform::whisper {

// Zeroed anonymous memory that the kernel is asked to back with 2 MB pages (transparent huge
// pages on request), for data a decoder step streams: its matrices and its window's
// cross-attention keys and values, hundreds of megabytes for the larger models. With 4 KB pages
// every page is a TLB miss and a restart of the hardware prefetchers, and one core's stream runs
// at half the speed. Where the kernel declines, the memory is ordinary pages.
class LargePageBuffer {
public:
    LargePageBuffer() = default;
    // Throws std::bad_alloc when the memory cannot be mapped.
    explicit LargePageBuffer(std::size_t bytes);
    ~LargePageBuffer();
    LargePageBuffer(LargePageBuffer&& other) noexcept;
    LargePageBuffer& operator=(LargePageBuffer&& other) noexcept;
    LargePageBuffer(const LargePageBuffer&) = delete;
    LargePageBuffer& operator=(const LargePageBuffer&) = delete;

    std::byte* data() noexcept { return data_; }
    const std::byte* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return bytes_; }

private:
    void* mapping_ = nullptr;
    std::size_t mappedBytes_ = 0;
    std::byte* data_ = nullptr;
    std::size_t bytes_ = 0;
};

} // namespace platform::whisper
