/*
 * Parses and rebuilds URLs through libcurl's URL API, with owning pointers for its handles and
 * strings. Url::parse() copies each part into strings of its own, so a Url does not depend on the
 * handle. appendingPathComponent() sets a longer path on a new handle and sends the resulting text
 * through parse() again, so its result meets the same rules.
 */
#include "Platform/Net/Url.hpp"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

#include "Platform/Net/UrlComponents.hpp"

namespace platform {
namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> part(CURLU* handle, CURLUPart which)
{
    char* raw = nullptr;
    // With no flags libcurl decodes nothing and fills in no default port: a port the text leaves
    // out comes back as nullopt.
    if (curl_url_get(handle, which, &raw, 0) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    // Takes ownership before the copy, so the text is freed even if the copy throws.
    const std::unique_ptr<char, CurlStringDeleter> owned(raw);
    return std::string(raw);
}

CurlUrlHandle parseHandle(std::string_view text)
{
    CurlUrlHandle handle(curl_url());
    if (!handle) {
        throw std::bad_alloc();
    }
    // A string_view need not end in a NUL, which libcurl relies on.
    const std::string copy(text);
    // The flag admits schemes that libcurl itself cannot transfer.
    if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return nullptr;
    }
    return handle;
}

// Whether the decoded `host` holds a control character: C0, DEL, or C1 in UTF-8. libcurl refuses the
// C0 ones it decodes but keeps DEL, and its own text of such a URL no longer parses.
bool hasControlCharacter(std::string_view host)
{
    for (std::size_t i = 0; i < host.size(); ++i) {
        const auto c = static_cast<unsigned char>(host[i]);
        const bool c1 = c == 0xC2 && i + 1 < host.size() && static_cast<unsigned char>(host[i + 1]) <= 0x9F &&
                        static_cast<unsigned char>(host[i + 1]) >= 0x80;
        if (c < 0x20 || c == 0x7F || c1) {
            return true;
        }
    }
    return false;
}

// "[::1]" becomes "::1"; a lone "[" is too short and stays as it is.
std::string withoutBrackets(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return std::string(host);
}

} // namespace

std::optional<Url> Url::parse(std::string_view text)
{
    // libcurl reads a C string: it would take what comes before a NUL for the whole URL.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const CurlUrlHandle handle = parseHandle(text);
    if (!handle) {
        return std::nullopt;
    }
    auto whole = part(handle.get(), CURLUPART_URL);
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    if (!whole || !scheme || !host || host->empty() || hasControlCharacter(*host)) {
        return std::nullopt;
    }
    Url url;
    url.text_ = std::move(*whole);
    url.scheme_ = std::move(*scheme);
    url.host_ = withoutBrackets(*host);
    if (const auto port = part(handle.get(), CURLUPART_PORT)) {
        // libcurl has already checked that the port is a number up to 65535, so stoi cannot throw.
        url.port_ = std::stoi(*port);
    }
    url.path_ = part(handle.get(), CURLUPART_PATH).value_or("/");
    url.query_ = part(handle.get(), CURLUPART_QUERY);
    url.fragment_ = part(handle.get(), CURLUPART_FRAGMENT);
    return url;
}

Url Url::appendingPathComponent(std::string_view component) const
{
    std::string path = path_;
    // Both "/a" and "/a/" give "/a/b" for the component "b".
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += UrlComponents::percentEncodedPath(component);
    const CurlUrlHandle handle = parseHandle(text_);
    // Only the path is replaced, so the query and fragment stay. The component is already
    // percent-encoded, and without flags libcurl does not encode it again.
    if (!handle || curl_url_set(handle.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) {
        throw std::invalid_argument("cannot append path component to " + text_);
    }
    const auto text = part(handle.get(), CURLUPART_URL);
    auto url = text ? parse(*text) : std::nullopt;
    if (!url) {
        throw std::invalid_argument("cannot append path component to " + text_);
    }
    return *url;
}

} // namespace platform
