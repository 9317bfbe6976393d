#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// An absolute URL, parsed and normalised by libcurl's URL parser. Values are immutable.
class Url {
public:
    // Absent when the text is not an absolute URL with a scheme and a host, or holds a NUL.
    static std::optional<Url> parse(std::string_view text);

    const std::string& string() const { return text_; }
    const std::string& scheme() const { return scheme_; }
    // Without brackets for IPv6 literals.
    const std::string& host() const { return host_; }
    std::optional<int> port() const { return port_; }
    // Percent-encoded as in the text; "/" when the URL has no path.
    const std::string& path() const { return path_; }
    std::optional<std::string> query() const { return query_; }
    std::optional<std::string> fragment() const { return fragment_; }

    // The URL with `component` appended to its path, with one "/" between them.
    Url appendingPathComponent(std::string_view component) const;

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

private:
    Url() = default;

    std::string text_;
    std::string scheme_;
    std::string host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

} // namespace platform
