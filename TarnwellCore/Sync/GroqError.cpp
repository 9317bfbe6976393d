/*
 * Builds the transcription errors; the message is composed once, in the private constructor, from
 * the kind and, for apiError, the carried text.
 */
#include "TarnwellCore/Sync/GroqError.hpp"

namespace tarnwell {
namespace {

std::string describe(GroqError::Case kind, const std::string& text)
{
    switch (kind) {
    case GroqError::Case::apiError:
        return "Groq API error: " + text;
    case GroqError::Case::noAPIKey:
        return "Groq API key not configured";
    case GroqError::Case::emptyResponse:
        return "Groq returned empty response";
    }
    // Covers a kind outside the enumerators, which no case handles.
    return "Groq returned empty response";
}

} // namespace

// The runtime_error base is built before the members, so the text is still whole when describe
// reads it.
GroqError::GroqError(Case kind, std::string text)
    : std::runtime_error(describe(kind, text)), kind_(kind), text_(std::move(text))
{
}

GroqError GroqError::apiError(std::string text)
{
    return GroqError(Case::apiError, std::move(text));
}

GroqError GroqError::noAPIKey()
{
    return GroqError(Case::noAPIKey, {});
}

GroqError GroqError::emptyResponse()
{
    return GroqError(Case::emptyResponse, {});
}

} // namespace tarnwell
