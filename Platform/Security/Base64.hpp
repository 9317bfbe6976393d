#pragma once

#include <optional>
#include <string>
#include <string_view>

// Standard Base64 (RFC 4648, with padding) of byte strings.
namespace platform::Base64 {

std::string encode(std::string_view bytes);
// The bytes, or nothing when `text` is not padded standard Base64.
std::optional<std::string> decode(std::string_view text);

} // namespace platform::Base64
