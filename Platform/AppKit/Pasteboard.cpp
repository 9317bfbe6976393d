#include "Platform/AppKit/Pasteboard.hpp"

#include <array>

namespace platform {

namespace {

// Text formats in order of preference; STRING is Latin-1.
constexpr std::array<std::string_view, 4> utf8TextTypes = {Pasteboard::plainTextType, "text/plain;charset=utf-8",
                                                           "text/plain", "TEXT"};

std::string latin1ToUtf8(const std::vector<unsigned char>& latin1)
{
    std::string text;
    text.reserve(latin1.size());
    for (const unsigned char c : latin1) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

} // namespace

std::optional<std::string> plainText(const Pasteboard::Contents& contents)
{
    for (const auto type : utf8TextTypes) {
        for (const auto& representation : contents) {
            if (representation.type == type && representation.format == 8) {
                return std::string(representation.data.begin(), representation.data.end());
            }
        }
    }
    for (const auto& representation : contents) {
        if (representation.type == "STRING" && representation.format == 8) {
            return latin1ToUtf8(representation.data);
        }
    }
    return std::nullopt;
}

} // namespace platform
