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
    std::vector<QueryItem> queryItems; // empty: no "?" at all

    // The URL text. Throws std::invalid_argument when scheme or host is empty, when the host holds
    // a character that ends a host ("/", "?", "#", "@", "\\", space), or when a path that is not
    // empty does not start with "/".
    std::string string() const;
    // The parsed URL; throws std::invalid_argument when the parts do not form one.
    Url url() const;

    static std::string percentEncodedPath(std::string_view path);
    static std::string percentEncodedQueryPart(std::string_view part);
};

} // namespace platform
