#pragma once

#include <cstddef>

namespace platform::whisper {

// Zeroed floats in anonymous memory that the kernel is asked to back with 2 MB pages
// (transparent huge pages on request). A decoder step streams its window's cross-attention
// keys and values, a hundred megabytes for the larger models: with 4 KB pages every page is a
// TLB miss and a restart of the hardware prefetchers, and the stream runs at two thirds of the
// speed. Where the kernel declines, the memory is ordinary pages.
class LargePageFloats {
public:
    LargePageFloats() = default;
    // Throws std::bad_alloc when the memory cannot be mapped.
    explicit LargePageFloats(std::size_t count);
    ~LargePageFloats();
    LargePageFloats(LargePageFloats&& other) noexcept;
    LargePageFloats& operator=(LargePageFloats&& other) noexcept;
    LargePageFloats(const LargePageFloats&) = delete;
    LargePageFloats& operator=(const LargePageFloats&) = delete;

    float* data() noexcept { return data_; }
    const float* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return count_; }

private:
    void* mapping_ = nullptr;
    std::size_t mappedBytes_ = 0;
    float* data_ = nullptr;
    std::size_t count_ = 0;
};

} // namespace platform::whisper
