/*
 * Formats times and subtitle cues and writes finished text to disk. A derived writer can build its
 * contents with the static functions and pass them to writeFile, which answers with a file URL or
 * the caught error in an Outcome. formatSegment and formatTiming share formatTime and cueText, and
 * differ in the hour field, the decimal marker and the leading index.
 */
#include "Quillon/Utilities/ResultWriting.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "Platform/Foundation/AtomicFile.hpp"

namespace quillon {

namespace {

// Subtitle readers end a cue at a blank line and take "-->" for a timing line.
std::string cueText(const std::string& text)
{
    std::string folded;
    std::string line;
    const auto flush = [&] {
        // Lines of only spaces, tabs or carriage returns are dropped, and the newline goes in
        // front of later lines only. A "\r\n" pair flushes twice; the second line is empty and
        // vanishes.
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            folded += (folded.empty() ? "" : "\n") + line;
        }
        line.clear();
    };
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            flush();
        } else {
            line += c;
        }
    }
    flush();
    for (auto at = folded.find("-->"); at != std::string::npos; at = folded.find("-->", at)) {
        folded.replace(at, 3, "->");
    }
    return folded;
}

std::string fileUrl(const std::filesystem::path& file)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const unsigned char c : std::filesystem::absolute(file).lexically_normal().string()) {
        if (std::isalnum(c) || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
            url += static_cast<char>(c);
        } else {
            // One escape per byte, high half first: a space, 0x20, becomes "%20". The unsigned
            // type keeps both indexes within 0 to 15 for bytes above 127.
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xF];
        }
    }
    return url;
}

} // namespace

std::string ResultWriting::formatTime(float seconds, bool alwaysIncludeHours, const std::string& decimalMarker)
{
    // The parts are taken separately from the same value and cut, not rounded: 3725.5 gives 1, 2,
    // 5 and 500, written "01:02:05.500" with a dot as marker.
    const auto hours = static_cast<int>(seconds / 3600.0f);
    const auto minutes = static_cast<int>(std::fmod(seconds, 3600.0f) / 60.0f);
    const auto wholeSeconds = static_cast<int>(std::fmod(seconds, 60.0f));
    const auto milliseconds = static_cast<int>((seconds - std::floor(seconds)) * 1000.0f);
    char text[96];
    if (alwaysIncludeHours || hours >= 1) {
        std::snprintf(text, sizeof text, "%02d:%02d:%02d%s%03d", hours, minutes, wholeSeconds, decimalMarker.c_str(),
                      milliseconds);
    } else {
        std::snprintf(text, sizeof text, "%02d:%02d%s%03d", minutes, wholeSeconds, decimalMarker.c_str(), milliseconds);
    }
    return text;
}

std::string ResultWriting::formatSegment(int index, float start, float end, const std::string& text)
{
    return std::to_string(index) + "\n" + formatTime(start, true, ",") + " --> " + formatTime(end, true, ",") + "\n" +
           cueText(text) + "\n\n";
}

std::string ResultWriting::formatTiming(float start, float end, const std::string& text)
{
    return formatTime(start, false, ".") + " --> " + formatTime(end, false, ".") + "\n" + cueText(text) + "\n\n";
}

Outcome<std::string> ResultWriting::writeFile(const std::string& to, const std::string& extension,
                                              const std::string& contents) const
{
    try {
        const auto file = std::filesystem::path(outputDir_) / (to + "." + extension);
        platform::AtomicFile::write(file, contents);
        return Outcome<std::string>::success(fileUrl(file));
    } catch (...) {
        // current_exception keeps the error alive past this handler, so Outcome::value can rethrow
        // it later.
        return Outcome<std::string>::failure(std::current_exception());
    }
}

} // namespace quillon
