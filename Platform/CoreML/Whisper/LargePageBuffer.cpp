#include "Platform/CoreML/Whisper/LargePageBuffer.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace platform::whisper {

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

} // namespace

LargePageBuffer::LargePageBuffer(std::size_t bytes) : bytes_(bytes)
{
    if (bytes == 0) return;
    // One large page more than needed, so the data can start on a large-page boundary; the
    // untouched slack costs no memory.
    mappedBytes_ = bytes + kLargePage;
    mapping_ = ::mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw std::bad_alloc();
    }
    const auto address = reinterpret_cast<std::uintptr_t>(mapping_);
    const std::uintptr_t aligned = (address + kLargePage - 1) / kLargePage * kLargePage;
    data_ = reinterpret_cast<std::byte*>(aligned);
    // Advice only: without transparent huge pages the memory stays in small pages.
    ::madvise(data_, bytes, MADV_HUGEPAGE);
}

LargePageBuffer::~LargePageBuffer()
{
    if (mapping_ != nullptr) ::munmap(mapping_, mappedBytes_);
}

LargePageBuffer::LargePageBuffer(LargePageBuffer&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mappedBytes_(std::exchange(other.mappedBytes_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0))
{
}

LargePageBuffer& LargePageBuffer::operator=(LargePageBuffer&& other) noexcept
{
    std::swap(mapping_, other.mapping_);
    std::swap(mappedBytes_, other.mappedBytes_);
    std::swap(data_, other.data_);
    std::swap(bytes_, other.bytes_);
    return *this;
}

} // namespace platform::whisper
