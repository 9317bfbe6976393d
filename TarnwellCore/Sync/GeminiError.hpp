#pragma once

#include <stdexcept>
#include <string>

namespace tarnwell {

// The failures of the native Gemini client; what() is the user-readable description.
class GeminiError : public std::runtime_error {
public:
    enum class Case {
        apiError,      // a refusal, or a response that is not HTTP
        noAPIKey,      // no developer key
        emptyResponse, // no text in the first part of the first candidate
        rateLimited,   // status 429
    };

    static GeminiError apiError(std::string text);
    static GeminiError noAPIKey();
    static GeminiError emptyResponse();
    static GeminiError rateLimited();

    Case kind() const { return kind_; }
    // The carried text of apiError; empty otherwise.
    const std::string& text() const { return text_; }

private:
    GeminiError(Case kind, std::string text);

    Case kind_;
    std::string text_;
};

} // namespace tarnwell
