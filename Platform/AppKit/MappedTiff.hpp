#pragma once

#include "Platform/AppKit/MappedBytes.hpp"

#include <QImage>

#include <optional>

namespace platform {

// `image` as an uncompressed TIFF, 8 bits a sample (RGB, or RGBA with its alpha unpremultiplied),
// in mapped memory of its own. Written a strip of a few rows at a time: the heap holds one strip
// at most, where Qt's own TIFF writer copies up to 16 MB of the image at once. None when the image
// is null or the bytes cannot be mapped.
std::optional<MappedBytes> mappedTiff(const QImage& image);

} // namespace platform
