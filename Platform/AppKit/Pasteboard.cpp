/*
 * Converts between plain text and the set of clipboard formats that carry it. Writing offers the
 * same UTF-8 bytes under several type names and adds a Latin-1 form when the text fits; reading
 * goes through the UTF-8 types first and decodes Latin-1 as the last resort.
 */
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
            // Splits the character's 8 bits over two bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80
            // | 0x29 = 0xA9.
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

// Latin-1 for STRING, when every character of `utf8` has one.
std::optional<std::string> latin1(std::string_view utf8)
{
    std::string text;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            // Joins the two bytes again: 0xC3 0xA9 gives 0xC0 | 0x29 = 0xE9. The increment
            // consumes the second byte, so the loop does not see it as a character.
            text += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            // Lead bytes from 0xC4 up encode characters above U+00FF, which Latin-1 lacks; one of
            // them rejects the whole text.
            return std::nullopt;
        }
    }
    return text;
}

} // namespace

Pasteboard::Contents textContents(std::string_view text)
{
    Pasteboard::Contents contents = {
        PasteboardRepresentation::bytes(std::string(Pasteboard::plainTextType), text),
        PasteboardRepresentation::bytes("text/plain;charset=utf-8", text),
        PasteboardRepresentation{.type = "TEXT",
                                 .dataType = std::string(Pasteboard::plainTextType),
                                 .format = 8,
                                 .data = {text.begin(), text.end()}},
    };
    // Tests whether there is a result, not whether it has characters, so empty text gets a STRING
    // entry too.
    if (const auto narrow = latin1(text)) {
        contents.push_back(PasteboardRepresentation::bytes("STRING", *narrow));
    }
    return contents;
}

std::optional<std::string> plainText(const Pasteboard::Contents& contents)
{
    // The types form the outer loop so that preference decides, not the order in which the owner
    // listed its formats.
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
