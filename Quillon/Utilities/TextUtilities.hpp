#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quillon::TextUtilities {

// Bytes in over bytes of their raw DEFLATE stream: a repetitive decoding compresses well and
// so scores high. The tokens are taken as native-order 32-bit integers. +infinity when the
// compressor fails (logged at debug level).
float compressionRatio(const std::vector<std::int64_t>& tokens);
// The same over the UTF-8 bytes; an empty text gives +infinity.
float compressionRatio(std::string_view text);

} // namespace quillon::TextUtilities
