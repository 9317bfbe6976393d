#pragma once

#include "Platform/AppKit/MappedBytes.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Owners such as GTK offer one clipboard image under many targets (PNG, JPEG, TIFF, BMP and ICO
// names), each encoded on request: the encodings of one image are one image. Safe from any thread.

// How much `target` is worth as the one encoding an image is taken in: 0 for targets that are not
// lossless image encodings, else the higher the better (PNG first).
int losslessImageRank(std::string_view target);

// Whether an image can be made in `target`'s encoding from another: a MIME type (or one of its
// aliases, such as image/x-MS-bmp) that Qt writes.
bool madeImageTarget(std::string_view target);

// The encoding an image is made in for `target`, one name for all of its targets (image/bmp and
// image/x-MS-bmp, say); empty when it is not made.
std::string imageEncoding(std::string_view target);

// The image `source` (in any encoding Qt reads) in `target`'s encoding; none when it does not
// decode, or the encoding cannot hold it (ICO past 256 pixels, say). The encoding, and the pixels
// decoded on the way where the reader fills them in place, are mapped memory of their own (see
// MappedBytes), not the heap of the thread that makes them; TIFF is written a strip at a time (see
// mappedTiff), so that no writer copies a large part of the image into that heap.
std::optional<MappedBytes> reencodedImage(std::span<const unsigned char> source,
                                                         std::string_view target);

} // namespace platform
