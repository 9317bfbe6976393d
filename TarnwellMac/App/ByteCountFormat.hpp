#pragma once

#include <cstdint>
#include <string>

// Sizes of files as people read them.
namespace tarnwell::ByteCountFormat {

// Decimal units (1 KB = 1000 bytes) with the file style's precision: whole bytes and kilobytes,
// one decimal for megabytes, two from gigabytes up, trailing zeros dropped; "Zero KB" for nothing,
// "1 byte" and "N bytes" under a kilobyte. A negative count reads as nothing.
std::string file(std::int64_t bytes);

} // namespace tarnwell::ByteCountFormat
