#pragma once

#include <cstddef>
#include <span>

namespace platform {

// Bytes in an anonymous mapping of their own, for large buffers that outlive the work that made
// them (a clipboard's image encodings). No heap holds them: their pages go back to the system the
// moment they are freed, whatever the allocator's thresholds, and freeing them changes none of
// the allocator's choices for the rest of the process. Past its size a buffer has room mapped but
// never touched, which costs no memory, so that it grows without copying.
class MappedBytes {
public:
    MappedBytes() = default;
    // `size` zero bytes. Throws std::bad_alloc when they cannot be mapped.
    explicit MappedBytes(std::size_t size);
    ~MappedBytes();
    MappedBytes(MappedBytes&& other) noexcept;
    MappedBytes& operator=(MappedBytes&& other) noexcept;
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    unsigned char* data() noexcept { return data_; }
    const unsigned char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::span<const unsigned char> bytes() const noexcept { return {data_, size_}; }

    // Makes the buffer `size` bytes long: the bytes kept keep their values, those added are zero.
    // The data may move. Throws std::bad_alloc, the buffer unchanged, when the room cannot be mapped.
    void resize(std::size_t size);

    // The bytes mapped for every MappedBytes alive in this process.
    static std::size_t mappedInProcess() noexcept;

private:
    // Maps room for at least `size` bytes, keeping the bytes held.
    void reserve(std::size_t size);

    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0; // room mapped at data_, whole pages
};

} // namespace platform
