/*
 * Reads a file's text as UTF-8, choosing the reader by the lowercased extension alone. Plain files
 * are read whole as bytes, checked for well-formed UTF-8 and otherwise converted from Latin-1; PDF
 * files go through poppler page by page. Both readers return nothing for a failure and for an
 * empty text alike, so a caller cannot tell the two apart.
 */
#include "BrackenCore/FileUtilities.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>

namespace bracken::FileUtilities {

namespace {

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Well-formed UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool isValidUtf8(const std::string& bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        char32_t point = 0;
        // The lead byte fixes the length. C0 and C1 are refused because they could only begin
        // overlong forms, F5 and above because they lie past U+10FFFF or are no lead bytes; a
        // stray continuation byte is refused as well.
        if (lead < 0x80) length = 1, point = lead;
        else if (lead >= 0xC2 && lead <= 0xDF) length = 2, point = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3, point = lead & 0x0F;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4, point = lead & 0x07;
        else return false;
        // A sequence cut off by the end of the text is invalid, and the loop below relies on all
        // its bytes being there.
        if (i + length > bytes.size()) return false;
        for (std::size_t j = 1; j < length; ++j) {
            const auto next = static_cast<unsigned char>(bytes[i + j]);
            if (!isContinuation(next)) return false;
            point = (point << 6) | (next & 0x3F);
        }
        // These errors show only in the decoded value: E0 80 80 gives 0, which is overlong, and ED
        // A0 80 gives the surrogate U+D800.
        if ((length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
            (length == 4 && (point < 0x10000 || point > 0x10FFFF))) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string latin1ToUtf8(const std::string& bytes)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // A Latin-1 byte equals its code point, so two UTF-8 bytes are enough: E9 becomes C3
            // A9.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::optional<std::string> readPlainText(const std::filesystem::path& url)
{
    std::ifstream stream(url, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string bytes(std::istreambuf_iterator<char>(stream), {});
    if (stream.bad()) return std::nullopt;
    // Every byte string can be read as Latin-1, so the fallback cannot fail.
    std::string text = isValidUtf8(bytes) ? std::move(bytes) : latin1ToUtf8(bytes);
    if (text.empty()) return std::nullopt;
    return text;
}

void ignorePopplerMessage(const std::string&, void*) {}

std::optional<std::string> readPdfText(const std::filesystem::path& url)
{
    // Poppler keeps one handler for the whole process; this one drops messages that would
    // otherwise go to standard error.
    poppler::set_debug_error_function(ignorePopplerMessage, nullptr);
    const std::unique_ptr<poppler::document> document(poppler::document::load_from_file(url.string()));
    // No password is supplied, so a document that needs one stays locked.
    if (!document || document->is_locked()) return std::nullopt;
    std::string text;
    for (int index = 0; index < document->pages(); ++index) {
        const std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page) continue;
        const auto utf8 = page->text().to_utf8();
        std::string pageText(utf8.begin(), utf8.end());
        // The extractor ends every page with a line break and a form feed.
        while (!pageText.empty() && (pageText.back() == '\f' || pageText.back() == '\n' || pageText.back() == '\r')) {
            pageText.pop_back();
        }
        if (pageText.empty()) continue;
        // Added only between pages that still have text after the trim, so empty pages leave no
        // blank lines.
        if (!text.empty()) text += '\n';
        text += pageText;
    }
    if (text.empty()) return std::nullopt;
    return text;
}

} // namespace

std::optional<std::string> readTextContent(const std::filesystem::path& url)
{
    std::string extension = url.extension().string();
    // tolower is undefined for negative values other than EOF, hence the unsigned char parameter.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".pdf" ? readPdfText(url) : readPlainText(url);
}

} // namespace bracken::FileUtilities
