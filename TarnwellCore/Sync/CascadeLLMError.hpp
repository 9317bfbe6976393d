#pragma once

#include <stdexcept>
#include <string>

namespace tarnwell {

// The failure of one chat-completion call or of a whole cascade; what() is the user-readable
// description. The label names the failing call: the provider's name for a direct call, the proxy
// path for a proxied one.
class CascadeLLMError : public std::runtime_error {
public:
    enum class Case {
        rateLimited,               // status 429
        serverError,               // status 500 or more
        apiError,                  // any other refusal, or a response that is not HTTP
        emptyResponse,             // a success without choices
        responseFormatUnsupported, // status 400 that names the response format
        allProvidersFailed,        // no provider was called or none failed retryably
    };

    static CascadeLLMError rateLimited(std::string label);
    static CascadeLLMError serverError(std::string label, std::string body);
    static CascadeLLMError apiError(std::string message);
    static CascadeLLMError emptyResponse(std::string label);
    static CascadeLLMError responseFormatUnsupported(std::string label, std::string body);
    static CascadeLLMError allProvidersFailed();

    Case kind() const { return kind_; }
    // Empty for apiError and allProvidersFailed.
    const std::string& label() const { return label_; }
    // The whole response body of serverError and responseFormatUnsupported; the message of apiError.
    const std::string& detail() const { return detail_; }

    // The cascade moves on to the next provider after these and stops after any other error.
    bool isRetryable() const;

    // The case with its payload ("serverError(Groq-Free, ...)"), for the lines that log a failure whole.
    std::string debugDescription() const;

private:
    CascadeLLMError(Case kind, std::string label, std::string detail);

    Case kind_;
    std::string label_;
    std::string detail_;
};

} // namespace tarnwell
