/*
 * Copies a pixel buffer into an image once its size is proven, and encodes that image as a PNG in
 * memory. The checks in make() on sides, row stride and buffer length are what let pngData() walk
 * the pixels without bounds checks. Encoding turns premultiplied BGRA rows into straight RGBA,
 * compresses them with zlib and wraps the result in chunks.
 */
#include "Platform/Graphics/CGImage.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace platform {

namespace {

constexpr std::size_t kBytesPerPixel = 4;
constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kBitDepth = 8;
constexpr std::uint8_t kColourTypeRgba = 6;
constexpr std::uint8_t kNoFilter = 0;

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Length, type, data and the CRC over type and data.
void appendChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data)
{
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeStart = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    // The CRC starts at the type because PNG leaves the length field out of it.
    const auto crc = crc32(0L, out.data() + typeStart, static_cast<uInt>(out.size() - typeStart));
    appendBigEndian(out, static_cast<std::uint32_t>(crc));
}

// A premultiplied component back to straight alpha, rounded.
std::uint8_t unpremultiplied(std::uint8_t component, std::uint8_t alpha)
{
    // Fully transparent pixels would divide by zero below. Otherwise half of alpha is added to
    // round to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. A component above its
    // alpha would pass 255 and is held there.
    if (alpha == 0) return 0;
    return static_cast<std::uint8_t>(std::min(255U, (component * 255U + alpha / 2U) / alpha));
}

} // namespace

CGImage::CGImage(std::int64_t width, std::int64_t height, std::size_t bytesPerRow, std::vector<std::uint8_t> pixels)
    : width_(width), height_(height), bytesPerRow_(bytesPerRow), pixels_(std::move(pixels))
{
}

std::optional<CGImage> CGImage::make(std::int64_t width, std::int64_t height, std::size_t bytesPerRow,
                                     std::span<const std::uint8_t> pixels)
{
    // PNG holds at most 2^31 - 1 pixels a side.
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
    // This product can wrap where size_t is narrow; the next line tests the width first and
    // returns before a wrapped value is used.
    const auto rowBytes = static_cast<std::size_t>(width) * kBytesPerPixel;
    if (static_cast<std::size_t>(width) > SIZE_MAX / kBytesPerPixel || bytesPerRow < rowBytes) return std::nullopt;
    const auto rows = static_cast<std::size_t>(height);
    // Dividing instead of multiplying keeps the test itself from overflowing; bytesPerRow is at
    // least rowBytes here, so it is not zero.
    if (rows - 1 > (SIZE_MAX - rowBytes) / bytesPerRow) return std::nullopt;
    // The last row needs no padding after its pixels: 2 by 3 pixels with a stride of 12 need 2 *
    // 12 + 8 = 32 bytes, not 36.
    const std::size_t needed = (rows - 1) * bytesPerRow + rowBytes;
    if (pixels.size() < needed) return std::nullopt;
    return CGImage(width, height, bytesPerRow, std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + needed));
}

std::vector<std::uint8_t> CGImage::pngData() const
{
    // Each row: the filter byte, then RGBA pixels.
    const auto columns = static_cast<std::size_t>(width_);
    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(height_) * (1 + columns * kBytesPerPixel));
    for (std::size_t row = 0; row < static_cast<std::size_t>(height_); ++row) {
        raw.push_back(kNoFilter);
        const std::uint8_t* pixel = pixels_.data() + row * bytesPerRow_;
        for (std::size_t column = 0; column < columns; ++column, pixel += kBytesPerPixel) {
            const std::uint8_t alpha = pixel[3];
            // The stored order is blue, green, red, alpha, so index 2 is written first to give PNG
            // its red.
            raw.push_back(unpremultiplied(pixel[2], alpha));
            raw.push_back(unpremultiplied(pixel[1], alpha));
            raw.push_back(unpremultiplied(pixel[0], alpha));
            raw.push_back(alpha);
        }
    }
    // compressBound gives the worst-case size for the buffer; compress then overwrites
    // compressedSize with the real length, to which the vector is cut.
    uLongf compressedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> compressed(compressedSize);
    if (compress(compressed.data(), &compressedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) {
        throw std::runtime_error("PNG image data could not be compressed");
    }
    compressed.resize(compressedSize);

    std::vector<std::uint8_t> header;
    appendBigEndian(header, static_cast<std::uint32_t>(width_));
    appendBigEndian(header, static_cast<std::uint32_t>(height_));
    header.insert(header.end(), {kBitDepth, kColourTypeRgba, 0, 0, 0}); // deflate, adaptive filters, no interlace

    std::vector<std::uint8_t> png(kPngSignature.begin(), kPngSignature.end());
    // PNG requires IHDR first and IEND last, the latter with no data.
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", {});
    return png;
}

} // namespace platform
