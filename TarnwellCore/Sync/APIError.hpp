#pragma once

#include <stdexcept>
#include <string>

namespace tarnwell {

// The service client's own errors; what() is the user-readable description.
class APIError : public std::runtime_error {
public:
    enum class Case {
        httpError,       // a status the endpoint does not accept
        invalidResponse, // the response is not an HTTP response
        conflict,        // the prompt configuration changed on another device (409 of its update)
    };

    // `body` is the whole body text; the description shows its first 200 characters.
    static APIError httpError(int statusCode, std::string body);
    static APIError invalidResponse();
    static APIError conflict();

    Case kind() const { return kind_; }
    // Meaningful for httpError only.
    int statusCode() const { return statusCode_; }
    const std::string& body() const { return body_; }

private:
    APIError(Case kind, int statusCode, std::string body);

    Case kind_;
    int statusCode_ = 0;
    std::string body_;
};

} // namespace tarnwell
