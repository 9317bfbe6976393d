#pragma once

#include "Platform/AppKit/MappedBytes.hpp"

#include <QIODevice>
#include <QImage>

#include <optional>

namespace platform {

// Writes `image` into `output` (open for reading and writing) as an uncompressed TIFF, 8 bits a
// sample (RGB, or RGBA with its alpha unpremultiplied), with its resolution and, where it has one,
// its colour space's ICC profile, as Qt's own TIFF writer keeps them. Written a strip of a few rows
// at a time: the heap holds one strip at most, where Qt's writer copies up to 16 MB of the image at
// once. False when the image is null or a write fails, the last one (which makes the TIFF whole)
// included: `output` then holds no TIFF a reader opens.
bool writeTiff(const QImage& image, QIODevice& output);

// `image` as writeTiff() writes it, in mapped memory of its own; none when writeTiff() fails or the
// bytes cannot be mapped.
std::optional<MappedBytes> mappedTiff(const QImage& image);

} // namespace platform
