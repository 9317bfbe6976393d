/*
 * Checks that an image made from premultiplied BGRA bytes encodes to a correct PNG, and that sizes
 * the buffer cannot cover are refused. The encoder is judged from its output: the file is split
 * into chunks, zlib unpacks the image data, and the rows are compared byte by byte.
 */
#include "Platform/Graphics/CGImage.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace platform {
namespace {

// PNG stores numbers with the highest byte first. Bytes are widened before the shift, as a plain
// int shifted by 24 could reach the sign bit. The caller must ensure that at + 3 is inside the
// vector.
std::uint32_t bigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

// The chunks of a PNG file, each CRC checked.
std::vector<Chunk> chunks(const std::vector<std::uint8_t>& png)
{
    std::vector<Chunk> found;
    // Starts after the 8-byte signature. Besides its data a chunk takes 12 bytes: length, type and
    // CRC, four each.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const auto length = bigEndian(png, at);
        Chunk chunk{std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                png.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                    std::vector<std::uint8_t>(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                              png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))};
        // The CRC covers the type and the data but not the length field.
        const auto crc = crc32(0L, png.data() + at + 4, static_cast<uInt>(4 + length));
        EXPECT_EQ(bigEndian(png, at + 8 + length), static_cast<std::uint32_t>(crc)) << chunk.type;
        found.push_back(std::move(chunk));
        at += 12 + length;
    }
    return found;
}

TEST(CGImage, PngHoldsTheStraightAlphaPixelsRowByRow)
{
    // Two by two, premultiplied BGRA: opaque red, half-transparent green, clear, opaque white;
    // rows padded to 12 bytes.
    const std::vector<std::uint8_t> pixels{0, 0, 255, 255, 0,   64,  0,   128, 9, 9, 9, 9,
                                           0, 0, 0,   0,   255, 255, 255, 255, 7, 7, 7, 7};
    const auto image = CGImage::make(2, 2, 12, pixels);
    ASSERT_TRUE(image);
    const auto png = image->pngData();
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));

    const auto parts = chunks(png);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].type, "IHDR");
    // Width 2 and height 2 in four bytes each, then 8 bits per sample and colour type 6, which is
    // RGBA.
    EXPECT_EQ(parts[0].data, (std::vector<std::uint8_t>{0, 0, 0, 2, 0, 0, 0, 2, 8, 6, 0, 0, 0}));
    EXPECT_EQ(parts[1].type, "IDAT");
    EXPECT_EQ(parts[2].type, "IEND");

    // Each row is a filter byte and two 4-byte pixels, so two rows take 18 bytes and the padding
    // must be gone.
    std::vector<std::uint8_t> rows(2 * (1 + 2 * 4));
    uLongf size = rows.size();
    ASSERT_EQ(uncompress(rows.data(), &size, parts[1].data.data(), static_cast<uLong>(parts[1].data.size())), Z_OK);
    ASSERT_EQ(size, rows.size());
    // Colours now run RGBA with alpha divided out: green 64 at alpha 128 gives 64 * 255 / 128 =
    // 127.5, stored as 128.
    EXPECT_EQ(rows, (std::vector<std::uint8_t>{0, 255, 0, 0, 255, 0, 128, 0, 128, //
                                               0, 0, 0, 0, 0, 255, 255, 255, 255}));
}

TEST(CGImage, RefusesSizesThePixelsDoNotCover)
{
    // Sixteen bytes hold two rows of 8; a third row would need 24.
    const std::vector<std::uint8_t> pixels(16);
    const struct {
        std::int64_t width;
        std::int64_t height;
        std::size_t bytesPerRow;
        bool made;
        const char* reason;
    } cases[] = {
        {2, 2, 8, true, "exactly covered"},
        {1, 2, 8, true, "rows longer than their pixels"},
        {2, 3, 8, false, "a row too many"},
        {3, 1, 8, false, "a row shorter than its pixels"},
        {0, 2, 8, false, "no width"},
        {2, -1, 8, false, "negative height"},
        {std::int64_t{1} << 40, 1, 8, false, "wider than a PNG can be"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CGImage::make(c.width, c.height, c.bytesPerRow, pixels).has_value(), c.made) << c.reason;
    // Spare bytes are cut off: one 4-byte row keeps 4 of the 16.
    EXPECT_EQ(CGImage::make(1, 1, 4, pixels)->pixels().size(), 4u);
}

} // namespace
} // namespace platform
