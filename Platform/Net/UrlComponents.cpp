/*
 * Assembles a URL from separate parts and parses the result. string() checks the parts, then joins
 * them in URL order; path and query text pass through one shared encoder that differs only in
 * which bytes it lets through. url() hands that text to Url::parse. Nothing is cached, so each
 * call works from the current field values.
 */
#include "Platform/Net/UrlComponents.hpp"

#include <array>
#include <stdexcept>

namespace platform {
namespace {

bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool isAllowedInPath(unsigned char c)
{
    // "%" is missing on purpose: input counts as unencoded, so "%20" comes out as "%2520".
    static constexpr std::string_view extra = "!$&'()*+,;=:@/";
    return isUnreserved(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
}

// Sub-delimiters that do not separate query items: "&", "=", "+" and "#" are always encoded, so a
// value never splits into two items or turns into a space on the server.
bool isAllowedInQueryPart(unsigned char c)
{
    static constexpr std::string_view extra = "!$'()*,;:@/?";
    return isUnreserved(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
}

// Works byte by byte, so a UTF-8 character gets one escape per byte: "é" (C3 A9) becomes "%C3%A9".
template <typename Allowed>
std::string percentEncoded(std::string_view text, Allowed allowed)
{
    static constexpr std::array<char, 16> hex{'0', '1', '2', '3', '4', '5', '6', '7',
                                              '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, bytes above 0x7F are negative and would index outside `hex`.
        const auto c = static_cast<unsigned char>(ch);
        if (allowed(c)) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

} // namespace

std::string UrlComponents::percentEncodedPath(std::string_view path)
{
    return percentEncoded(path, isAllowedInPath);
}

std::string UrlComponents::percentEncodedPathSegment(std::string_view segment)
{
    // Dots are unreserved, so the encoder would pass these two through unchanged. Longer segments
    // such as "a..b" need no special case.
    if (segment == "." || segment == "..") {
        return segment.size() == 1 ? "%2E" : "%2E%2E";
    }
    return percentEncoded(segment, [](unsigned char c) { return c != '/' && isAllowedInPath(c); });
}

std::string UrlComponents::percentEncodedQueryPart(std::string_view part)
{
    return percentEncoded(part, isAllowedInQueryPart);
}

std::string UrlComponents::string() const
{
    if (scheme.empty() || host.empty()) {
        throw std::invalid_argument("URL components need a scheme and a host");
    }
    // Either would let text meant as path or host be read as another host (or as credentials).
    if (host.find_first_of("/?#@\\ ") != std::string::npos) {
        throw std::invalid_argument("URL host holds a delimiter: " + host);
    }
    // A present encodedPath wins even when it is empty; `path` is then ignored.
    const std::string& givenPath = encodedPath ? *encodedPath : path;
    if (!givenPath.empty() && !givenPath.starts_with('/')) {
        throw std::invalid_argument("URL path must start with \"/\": " + givenPath);
    }
    std::string text = scheme + "://";
    // Brackets keep the colons of an IPv6 literal apart from the port: "::1" with port 80 gives
    // "[::1]:80".
    text += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port) {
        text += ':' + std::to_string(*port);
    }
    // encodedPath goes in verbatim; a second encoding would turn "%2F" into "%252F".
    text += encodedPath ? *encodedPath : percentEncodedPath(path);
    for (std::size_t i = 0; i < queryItems.size(); ++i) {
        text += i == 0 ? '?' : '&';
        text += percentEncodedQueryPart(queryItems[i].name);
        // An absent value and an empty one differ: items a (absent) and b (empty) give "?a&b=".
        if (queryItems[i].value) {
            text += '=' + percentEncodedQueryPart(*queryItems[i].value);
        }
    }
    return text;
}

Url UrlComponents::url() const
{
    auto parsed = Url::parse(string());
    if (!parsed) {
        throw std::invalid_argument("URL components do not form a URL: " + string());
    }
    return *parsed;
}

} // namespace platform
