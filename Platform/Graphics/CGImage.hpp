#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform {

// A bitmap of 8-bit components, 32 bits a pixel in little-endian premultiplied-first order:
// each pixel's bytes in memory are blue, green, red, alpha, colours already multiplied by
// alpha. Rows are `bytesPerRow` apart, the top row first.
class CGImage {
public:
    // Null unless width and height are positive, `bytesPerRow` holds a row of pixels and
    // `pixels` covers every row. Only the bytes of the rows are kept.
    static std::optional<CGImage> make(std::int64_t width, std::int64_t height, std::size_t bytesPerRow,
                                       std::span<const std::uint8_t> pixels);

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    std::span<const std::uint8_t> pixels() const { return pixels_; }

    // A PNG file of the image: 8-bit RGBA with straight (not premultiplied) alpha.
    std::vector<std::uint8_t> pngData() const;

private:
    CGImage(std::int64_t width, std::int64_t height, std::size_t bytesPerRow, std::vector<std::uint8_t> pixels);

    std::int64_t width_;
    std::int64_t height_;
    std::size_t bytesPerRow_;
    std::vector<std::uint8_t> pixels_;
};

} // namespace platform
