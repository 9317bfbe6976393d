/*
 * Builds the Gemini client's exceptions: each factory fixes a kind, and the private constructor
 * derives the what() message from it. Only apiError puts its text into the message; the other
 * factories pass an empty string.
 */
#include "TarnwellCore/Sync/GeminiError.hpp"

namespace tarnwell {
namespace {

std::string describe(GeminiError::Case kind, const std::string& text)
{
    switch (kind) {
    case GeminiError::Case::apiError:
        return "Gemini API error: " + text;
    case GeminiError::Case::noAPIKey:
        return "Gemini API key not configured";
    case GeminiError::Case::emptyResponse:
        return "Gemini returned empty response";
    case GeminiError::Case::rateLimited:
        return "Gemini rate limit exceeded";
    }
    // Reached only by a value outside the enumerators, as the switch has no default case.
    return "Gemini returned empty response";
}

} // namespace

// The base class is initialised before the members, so describe reads the text before it is moved
// into text_.
GeminiError::GeminiError(Case kind, std::string text)
    : std::runtime_error(describe(kind, text)), kind_(kind), text_(std::move(text))
{
}

GeminiError GeminiError::apiError(std::string text)
{
    return GeminiError(Case::apiError, std::move(text));
}

GeminiError GeminiError::noAPIKey()
{
    return GeminiError(Case::noAPIKey, {});
}

GeminiError GeminiError::emptyResponse()
{
    return GeminiError(Case::emptyResponse, {});
}

GeminiError GeminiError::rateLimited()
{
    return GeminiError(Case::rateLimited, {});
}

} // namespace tarnwell
