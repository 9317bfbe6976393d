#include "Platform/CoreML/Whisper/LargePageFloats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace platform::whisper {
namespace {

// Sizes around a large page: the data must be zeroed and writable to its last float, start on a
// large-page boundary (or the kernel cannot back it with large pages), and move without a copy
// or a double unmapping.
TEST(LargePageFloats, ZeroedAlignedWritableToTheEndAndMovable)
{
    const std::size_t counts[] = {1, (std::size_t{2} << 20) / sizeof(float) + 3};
    for (const std::size_t count : counts) {
        LargePageFloats buffer(count);
        ASSERT_EQ(buffer.size(), count);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % (std::size_t{2} << 20), 0u);
        EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + count, [](float value) { return value == 0.0f; }));
        buffer.data()[count - 1] = 7.0f;

        const float* data = buffer.data();
        LargePageFloats moved(std::move(buffer));
        EXPECT_EQ(moved.data(), data);
        EXPECT_EQ(moved.data()[count - 1], 7.0f);
        EXPECT_EQ(buffer.data(), nullptr);
        LargePageFloats assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.data(), data);
    }
    EXPECT_EQ(LargePageFloats(0).data(), nullptr);
}

} // namespace
} // namespace platform::whisper
