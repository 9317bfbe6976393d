#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Net/Url.hpp"

namespace platform {

// Builds a URL from unencoded parts: the path and the query items are percent-encoded here, the
// query items in the order given.
struct UrlComponents {
    struct QueryItem {
        std::string name;
        std::optional<std::string> value; // absent: the item is written without "="
    };

    std::string scheme;
    std::string host; // IPv6 literals without brackets
    std::optional<int> port;
    std::string path; // unencoded, empty or starting with "/"; characters not allowed in a path are percent-encoded
    // The path as sent, encoded already (e.g. with segments from percentEncodedPathSegment); when
    // present it stands instead of `path` and, like it, must be empty or start with "/".
    std::optional<std::string> encodedPath;
    std::vector<QueryItem> queryItems; // empty: no "?" at all

    // The URL text. Throws std::invalid_argument when scheme or host is empty, when the host holds
    // a character that ends a host ("/", "?", "#", "@", "\\", space), or when a path that is not
    // empty does not start with "/".
    std::string string() const;
    // The parsed URL; throws std::invalid_argument when the parts do not form one.
    Url url() const;

    static std::string percentEncodedPath(std::string_view path);
    // One path segment, whatever it holds: "/", "%", "?" and "#" are encoded, and "." and ".." are
    // written as "%2E" and "%2E%2E", so that no text can address another path.
    static std::string percentEncodedPathSegment(std::string_view segment);
    static std::string percentEncodedQueryPart(std::string_view part);
};

} // namespace platform
