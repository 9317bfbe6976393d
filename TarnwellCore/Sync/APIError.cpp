/*
 * Builds the client's errors through three factories that share one private constructor. The
 * constructor lets describe compose the what() text, then keeps the case, status and body for
 * handlers to inspect. Only httpError supplies a status and body; the other cases pass 0 and an
 * empty text.
 */
#include "TarnwellCore/Sync/APIError.hpp"

#include "Platform/Foundation/Text.hpp"

namespace tarnwell {
namespace {

constexpr std::size_t kDescribedBodyCharacters = 200;

std::string describe(APIError::Case kind, int statusCode, const std::string& body)
{
    switch (kind) {
    case APIError::Case::httpError:
        // With status 503, an empty body gives "HTTP error: 503" and the body "busy" gives "HTTP
        // 503: busy".
        if (body.empty()) {
            return "HTTP error: " + std::to_string(statusCode);
        }
        return "HTTP " + std::to_string(statusCode) + ": " + platform::Text::prefix(body, kDescribedBodyCharacters);
    case APIError::Case::invalidResponse:
        return "Invalid server response";
    case APIError::Case::conflict:
        return "Config changed on another device \u2014 refresh to see latest";
    }
    return "Invalid server response";
}

} // namespace

// The base is initialized before the members, so describe reads body before it is moved away.
APIError::APIError(Case kind, int statusCode, std::string body)
    : std::runtime_error(describe(kind, statusCode, body)), kind_(kind), statusCode_(statusCode), body_(std::move(body))
{
}

APIError APIError::httpError(int statusCode, std::string body)
{
    return APIError(Case::httpError, statusCode, std::move(body));
}

APIError APIError::invalidResponse()
{
    return APIError(Case::invalidResponse, 0, {});
}

APIError APIError::conflict()
{
    return APIError(Case::conflict, 0, {});
}

} // namespace tarnwell
