/*
 * Builds requests for the service's API, sends them and turns bad statuses into APIError.
 * makeRequest fixes the address, bearer, time-out and size limit, and send does the transfer.
 * sendChecked then adds the status check, while getWithCode and sendInline hand the status back
 * for their caller to judge.
 */
#include "TarnwellCore/Sync/APIClient.hpp"

#include <stdexcept>

#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/Text.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"

namespace tarnwell {
namespace {

platform::Url parsedBase(std::string_view baseURL)
{
    auto url = platform::Url::parse(baseURL);
    if (!url) {
        throw std::invalid_argument("APIClient: base address is not a URL: " + std::string(baseURL));
    }
    return *url;
}

// Continuation bytes have the form 10xxxxxx, so the top two bits decide.
bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Well-formed UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t minimum = 0;
        char32_t scalar = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            // `minimum` is the smallest scalar that needs this length; the test after the loop
            // uses it to refuse overlong forms.
            length = 2, minimum = 0x80, scalar = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800, scalar = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000, scalar = lead & 0x07;
        } else {
            return false;
        }
        // Refuses a sequence cut off by the end of the text and keeps the reads below in range.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            if (!isContinuation(byte)) {
                return false;
            }
            // Each continuation byte adds six bits: C3 A9 starts as 3, then (3 << 6) | 0x29 gives
            // 0xE9.
            scalar = (scalar << 6) | (byte & 0x3F);
        }
        // C0 80, for example, decodes to 0, which is below its minimum of 0x80.
        if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace

// baseURL_ is declared first, so a bad address throws before the token is stored or the session is
// made.
APIClient::APIClient(std::string_view baseURL, std::string token)
    : baseURL_(parsedBase(baseURL)),
      token_(std::move(token)),
      session_(std::make_shared<const platform::HttpClient>(platform::HttpSessionConfiguration{
          .requestTimeout = sessionRequestTimeout, .resourceTimeout = sessionResourceTimeout}))
{
}

std::string APIClient::buildURL(std::string_view path, const QueryItems& query) const
{
    // Any path in the base address is dropped: a base ending in "/api" with the path "/stats"
    // addresses "/stats".
    const platform::UrlComponents components{.scheme = baseURL_.scheme(),
                                             .host = baseURL_.host(),
                                             .port = baseURL_.port(),
                                             .encodedPath = std::string(path),
                                             .queryItems = query};
    return components.string();
}

std::string APIClient::segment(std::string_view text)
{
    return platform::UrlComponents::percentEncodedPathSegment(text);
}

std::optional<std::string> APIClient::routedBearer()
{
    if (const auto config = AIProxyRouting::config()) {
        return config->bearerUUID;
    }
    // An absent result makes makeRequest fall back to the client's own token.
    return std::nullopt;
}

platform::HttpRequest APIClient::makeRequest(std::string method, std::string_view path, const QueryItems& query,
                                             const std::optional<std::string>& bearerOverride,
                                             std::optional<std::string> body) const
{
    // Must be read before `method` is moved into the request; it picks the time-out below.
    const bool isGet = method == "GET";
    platform::HttpRequest request{.method = std::move(method), .url = buildURL(path, query)};
    request.headers.set("Authorization", "Bearer " + bearerOverride.value_or(token_));
    // Tested before the body is moved away. Requests without a body carry no Content-Type.
    if (body) {
        request.headers.set("Content-Type", "application/json");
    }
    request.body = std::move(body);
    // The method decides, not the presence of a body: a DELETE without one also gets the longer
    // limit.
    request.timeout = isGet ? getTimeout : bodyTimeout;
    request.maximumBodySize = WireJson::maximumBodyBytes;
    return request;
}

// The parameters are taken by value so that they live in the coroutine frame; references could
// dangle if the task ran after the caller's arguments were gone.
platform::Task<std::string> APIClient::get(std::string path, QueryItems query,
                                           std::optional<std::string> bearerOverride) const
{
    co_return co_await sendChecked(makeRequest("GET", path, query, bearerOverride, std::nullopt));
}

platform::Task<std::pair<std::string, int>> APIClient::getWithCode(std::string path, QueryItems query,
                                                                   std::optional<std::string> bearerOverride) const
{
    // An error status such as 404 comes back as a value here; a response without any status still
    // throws in send.
    auto response = co_await send(makeRequest("GET", path, query, bearerOverride, std::nullopt));
    co_return std::pair<std::string, int>{std::move(response.body), response.status};
}

platform::Task<platform::HttpResponse> APIClient::sendInline(std::string method, std::string path, QueryItems query,
                                                             std::optional<std::string> bearerOverride,
                                                             std::optional<std::string> body) const
{
    co_return co_await send(makeRequest(std::move(method), path, query, bearerOverride, std::move(body)));
}

platform::Task<std::string> APIClient::sendChecked(platform::HttpRequest request) const
{
    // Kept in a local so that the check can read the body before it is moved out.
    auto response = co_await send(std::move(request));
    checkResponse(response);
    co_return std::move(response.body);
}

platform::Task<platform::HttpResponse> APIClient::send(platform::HttpRequest request) const
{
    // The task holds the session: a cancelled transfer may end after the client is gone.
    const auto session = session_;
    auto transfer = session->fetch(std::move(request));
    auto response = co_await std::move(transfer);
    // Callers of send therefore only ever see a positive status.
    if (response.status <= 0) {
        throw APIError::invalidResponse();
    }
    co_return response;
}

void APIClient::checkResponse(const platform::HttpResponse& response)
{
    if (response.status <= 0) {
        throw APIError::invalidResponse();
    }
    if (response.status >= 200 && response.status <= 299) {
        return;
    }
    // The log line gets only the start of the body, while the error below carries the whole text.
    platform::Console::write(
        "[APIClient] HTTP " + std::to_string(response.status) + ": " +
        platform::Text::wellFormedPrefix(response.body, WireJson::loggedBodyCharacters).value_or("no body"));
    throw APIError::httpError(response.status, bodyText(response.body));
}

// Throws the same errors as checkResponse, whole body included, but leaves the console alone.
void APIClient::checkStatusQuietly(const platform::HttpResponse& response)
{
    if (response.status <= 0) {
        throw APIError::invalidResponse();
    }
    if (response.status < 200 || response.status > 299) {
        throw APIError::httpError(response.status, bodyText(response.body));
    }
}

std::string APIClient::bodyText(const std::string& body, std::string_view replacement)
{
    // All or nothing: a single malformed byte swaps the whole text for the replacement. An empty
    // body is valid UTF-8 and stays empty.
    return isValidUtf8(body) ? body : std::string(replacement);
}

} // namespace tarnwell
