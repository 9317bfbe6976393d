#include "Platform/CoreML/Whisper/LargePageBuffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace platform::whisper {
namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

// Sizes around a large page: the data must be zeroed and writable to its last byte, start on a
// large-page boundary (or the kernel cannot back it with large pages), and move without a copy
// or a double unmapping.
TEST(LargePageBuffer, ZeroedAlignedWritableToTheEndAndMovable)
{
    const std::size_t sizes[] = {1, kLargePage + 3};
    for (const std::size_t size : sizes) {
        LargePageBuffer buffer(size);
        ASSERT_EQ(buffer.size(), size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % kLargePage, 0u);
        EXPECT_TRUE(
            std::all_of(buffer.data(), buffer.data() + size, [](std::byte value) { return value == std::byte{0}; }));
        buffer.data()[size - 1] = std::byte{7};

        const std::byte* data = buffer.data();
        LargePageBuffer moved(std::move(buffer));
        EXPECT_EQ(moved.data(), data);
        EXPECT_EQ(moved.data()[size - 1], std::byte{7});
        EXPECT_EQ(buffer.data(), nullptr);
        LargePageBuffer assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.data(), data);
    }
    EXPECT_EQ(LargePageBuffer(0).data(), nullptr);
}

} // namespace
} // namespace platform::whisper
