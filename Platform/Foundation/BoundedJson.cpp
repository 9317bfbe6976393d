/*
 * Parses JSON from memory or from a file after checking its size and nesting, so text over a limit
 * never reaches the parser. readJsonFile checks the file's size, reads it and hands the contents
 * to parseJson, which calls checkJsonLimits first. Parser and file errors come out as JsonError,
 * with the path put in front for files.
 */
#include "Platform/Foundation/BoundedJson.hpp"

#include "Platform/Foundation/JsonError.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>

namespace platform {
namespace {

// The deepest nesting of arrays and objects, counted outside strings; stops counting past `limit`.
std::size_t nestingDepth(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 2, "[[[" returns 3 at the third bracket without reading on, while
            // "[[],[]]" reaches only 2.
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) {
                return deepest;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

} // namespace

void checkJsonLimits(std::string_view text, const JsonLimits& limits)
{
    // Tested first, so the character scan below is bounded by maximumBytes too.
    if (text.size() > limits.maximumBytes) {
        throw JsonError("JSON text of " + std::to_string(text.size()) + " bytes is longer than " +
                        std::to_string(limits.maximumBytes));
    }
    if (nestingDepth(text, limits.maximumDepth) > limits.maximumDepth) {
        throw JsonError("JSON nests deeper than " + std::to_string(limits.maximumDepth) + " levels");
    }
}

nlohmann::json parseJson(std::string_view text, const JsonLimits& limits)
{
    checkJsonLimits(text, limits);
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw JsonError(error.what());
    }
}

nlohmann::json readJsonFile(const std::filesystem::path& file, const JsonLimits& limits)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) {
        throw JsonError(file.string() + ": " + error.message());
    }
    if (size > limits.maximumBytes) {
        throw JsonError(file.string() + " of " + std::to_string(size) + " bytes is longer than " +
                        std::to_string(limits.maximumBytes));
    }
    std::string contents(size, '\0');
    std::ifstream stream(file, std::ios::binary);
    // The file may change after its size was taken: a shorter one makes the read fail, and a
    // longer one leaves a byte for peek to find.
    if (!stream || !stream.read(contents.data(), static_cast<std::streamsize>(size)) || stream.peek() != EOF) {
        throw JsonError(file.string() + ": cannot be read whole");
    }
    try {
        return parseJson(contents, limits);
    } catch (const JsonError& parseError) {
        throw JsonError(file.string() + ": " + parseError.what());
    }
}

} // namespace platform
