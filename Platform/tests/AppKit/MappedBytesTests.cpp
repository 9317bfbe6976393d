#include "Platform/AppKit/MappedBytes.hpp"
#include "Platform/AppKit/MappedBytesDevice.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using platform::MappedBytes;
using platform::MappedBytesDevice;

namespace {

std::string text(const MappedBytes& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Whether any page of [address, address + size) is mapped in this process: mincore answers ENOMEM
// for a range with an unmapped page in it.
bool anyPageMapped(const void* address, std::size_t size)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    for (std::size_t offset = 0; offset < size; offset += page) {
        if (mincore(const_cast<char*>(static_cast<const char*>(address) + offset), 1, resident.data()) == 0) {
            return true;
        }
        EXPECT_EQ(errno, ENOMEM);
    }
    return false;
}

} // namespace

// Growing keeps what was written and adds zeros, through moves of the mapping as it doubles; a
// shrink drops the bytes cut off, so that growing again adds zeros, not them.
TEST(MappedBytesTests, ResizingKeepsTheBytesHeldAndAddsZeros)
{
    MappedBytes bytes(3);
    std::memcpy(bytes.data(), "abc", 3);
    const struct {
        std::size_t size;
        std::string expected;
        const char* reason;
    } steps[] = {
        {5, std::string("abc\0\0", 5), "growing within the first page"},
        {3 * 4096 + 1, "abc" + std::string(3 * 4096 - 2, '\0'), "growing past the pages mapped"},
        {2, "ab", "shrinking"},
        {4, std::string("ab\0\0", 4), "growing over bytes cut off before"},
        {0, "", "to nothing"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.reason);
        bytes.resize(step.size);
        EXPECT_EQ(text(bytes), step.expected);
    }
}

// The pages go back to the system when the bytes go, not to a heap: the range is no longer mapped.
TEST(MappedBytesTests, TheirPagesAreUnmappedWhenTheyGo)
{
    const std::size_t before = MappedBytes::mappedInProcess();
    const void* address = nullptr;
    const std::size_t size = 5 * 1024 * 1024;
    {
        MappedBytes bytes(size);
        std::memset(bytes.data(), 1, size);
        address = bytes.data();
        ASSERT_TRUE(anyPageMapped(address, size));
        EXPECT_GE(MappedBytes::mappedInProcess(), before + size);
        MappedBytes moved = std::move(bytes); // one owner still: nothing unmapped yet
        EXPECT_EQ(moved.data(), address);
        EXPECT_TRUE(anyPageMapped(address, size));
    }
    EXPECT_FALSE(anyPageMapped(address, size));
    EXPECT_EQ(MappedBytes::mappedInProcess(), before);
}

// Image writers seek back over what they wrote (TIFF's header goes last) and may seek past the end.
TEST(MappedBytesTests, ADeviceWritesAtItsPositionAndGrowsWithZerosBetween)
{
    MappedBytesDevice device;
    ASSERT_TRUE(device.open(QIODevice::ReadWrite));
    device.write("abc", 3);
    device.seek(6);
    device.write("g", 1);
    device.seek(1);
    device.write("B", 1);
    EXPECT_EQ(device.size(), 7);
    device.seek(0);
    EXPECT_EQ(device.readAll(), QByteArray("aBc\0\0\0g", 7));
    const MappedBytes written = device.take();
    EXPECT_EQ(text(written), std::string("aBc\0\0\0g", 7));
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(device.size(), 0);
}
