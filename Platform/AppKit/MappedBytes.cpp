/*
 * Keeps a growable byte buffer in an anonymous mapping. resize() moves the size within the mapped
 * room and calls reserve() just when that room is too small, while a process-wide atomic total
 * follows the mappings. Growing within the room clears nothing: it relies on the bytes past size_
 * being zero already.
 */
#include "Platform/AppKit/MappedBytes.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

namespace platform {

namespace {

std::atomic<std::size_t>& mappedTotal()
{
    static std::atomic<std::size_t> total{0};
    return total;
}

std::size_t wholePages(std::size_t bytes)
{
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up: with 4096-byte pages, 4096 stays 4096, 4097 gives 8192 and 0 gives 0.
    return (bytes + page - 1) / page * page;
}

} // namespace

MappedBytes::MappedBytes(std::size_t size)
{
    resize(size);
}

MappedBytes::~MappedBytes()
{
    if (data_ != nullptr) {
        ::munmap(data_, mapped_);
        mappedTotal() -= mapped_;
    }
}

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0))
{
}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept
{
    // Swaps rather than frees: the old mapping passes to `other`, which unmaps it when destroyed.
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
    return *this;
}

void MappedBytes::resize(std::size_t size)
{
    if (size > mapped_) {
        reserve(std::max(size, 2 * mapped_)); // doubling: a writer appending in small pieces maps log(n) times
    } else if (size < size_) {
        std::memset(data_ + size, 0, size_ - size); // so that growing again adds zeros
    }
    size_ = size;
}

std::size_t MappedBytes::mappedInProcess() noexcept
{
    return mappedTotal();
}

void MappedBytes::reserve(std::size_t size)
{
    const std::size_t room = wholePages(size);
    // A fresh anonymous mapping is zero; growing one moves its page tables, not its bytes.
    void* moved = data_ == nullptr
                      ? ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : ::mremap(data_, mapped_, room, MREMAP_MAYMOVE);
    // A failed mremap() leaves the old mapping in place and no member has changed yet, so the
    // throw keeps the buffer intact.
    if (moved == MAP_FAILED) {
        throw std::bad_alloc();
    }
    mappedTotal() += room - mapped_;
    data_ = static_cast<unsigned char*>(moved);
    mapped_ = room;
}

} // namespace platform
