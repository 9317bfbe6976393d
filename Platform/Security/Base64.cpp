/*
 * Converts byte strings to and from padded Base64 with OpenSSL's EVP block functions. decode() has
 * wellFormed() reject a bad shape first, then trims the zero bytes that the decoder yields for
 * padding.
 */
#include "Platform/Security/Base64.hpp"

#include <openssl/evp.h>

namespace platform::Base64 {
namespace {

bool isAlphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// EVP_DecodeBlock skips white space and tolerates misplaced padding: check the shape first.
bool wellFormed(std::string_view text)
{
    if (text.size() % 4 != 0) {
        return false;
    }
    const auto padding = text.ends_with("==") ? 2u : text.ends_with("=") ? 1u : 0u;
    // Only the last one or two '=' are exempt: "A===" counts two as padding and fails on the '='
    // at index 1.
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (!isAlphabet(text[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string encode(std::string_view bytes)
{
    // Four characters for each started group of three bytes: 4 bytes give 4 * ((4 + 2) / 3) = 8.
    // OpenSSL's closing NUL lands on the string's own terminator.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::optional<std::string> decode(std::string_view text)
{
    if (!wellFormed(text)) {
        return std::nullopt;
    }
    if (text.empty()) {
        return std::string();
    }
    std::string bytes(3 * (text.size() / 4), '\0');
    const int written =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0) {
        return std::nullopt;
    }
    // The decoder counts padding as zero bytes.
    const auto padding = text.ends_with("==") ? 2u : text.ends_with("=") ? 1u : 0u;
    // "TQ==" decodes to 3 bytes, less 2 for padding, which leaves 1.
    bytes.resize(static_cast<std::size_t>(written) - padding);
    return bytes;
}

} // namespace platform::Base64
