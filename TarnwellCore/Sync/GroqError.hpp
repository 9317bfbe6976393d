#pragma once

#include <stdexcept>
#include <string>

namespace tarnwell {

// The failures of cloud transcription; what() is the user-readable description.
class GroqError : public std::runtime_error {
public:
    enum class Case {
        apiError,      // the service refused the request or did not answer over HTTP
        noAPIKey,      // the direct route has no key
        emptyResponse, // declared for callers that test for it; no path raises it
    };

    static GroqError apiError(std::string text);
    static GroqError noAPIKey();
    static GroqError emptyResponse();

    Case kind() const { return kind_; }
    // The carried text of apiError (the response body); empty otherwise.
    const std::string& text() const { return text_; }

private:
    GroqError(Case kind, std::string text);

    Case kind_;
    std::string text_;
};

} // namespace tarnwell
