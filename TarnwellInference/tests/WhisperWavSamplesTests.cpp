/*
 * Writes small byte strings to a file and checks what the loader makes of them: 44 bytes are
 * skipped and the rest is read as 16-bit samples divided by 32768.
 */
#include "TarnwellInference/WhisperWavSamples.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Platform/Foundation/TemporaryDirectory.hpp"

namespace tarnwell {
namespace {

std::filesystem::path writeBytes(const platform::TemporaryDirectory& directory, const std::string& bytes)
{
    const auto path = directory / "clip.wav";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(WhisperWavSamples, SkipsTheHeaderAndScalesLittleEndianSamples)
{
    const platform::TemporaryDirectory directory("wav-samples");
    // Whatever the first 44 bytes say, they are not read.
    const std::string header(44, '\x7f');
    // The explicit length 7 keeps the zero bytes, at which a plain literal would end. The pairs 00
    // 80, ff 7f and 00 00 read as -32768, 32767 and 0.
    const auto samples = loadWAVSamples(writeBytes(directory, header + std::string("\x00\x80\xff\x7f\x00\x00\x01", 7)));
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 3u) << "the odd trailing byte is dropped";
    EXPECT_EQ((*samples)[0], -1.0f);
    EXPECT_EQ((*samples)[1], 32767.0f / 32768.0f);
    EXPECT_EQ((*samples)[2], 0.0f);
}

// One byte past the header gives an empty list, while a bare header gives no result at all.
TEST(WhisperWavSamples, ShortOrUnreadableFiles)
{
    const platform::TemporaryDirectory directory("wav-short");
    const auto oneByte = loadWAVSamples(writeBytes(directory, std::string(45, '\0')));
    ASSERT_TRUE(oneByte);
    EXPECT_TRUE(oneByte->empty());
    EXPECT_FALSE(loadWAVSamples(writeBytes(directory, std::string(44, '\0'))));
    EXPECT_FALSE(loadWAVSamples(directory / "missing.wav"));
    EXPECT_FALSE(loadWAVSamples(directory.path()));
}

} // namespace
} // namespace tarnwell
