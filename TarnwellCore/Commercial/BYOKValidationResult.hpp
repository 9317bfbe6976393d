#pragma once

#include <string_view>

namespace tarnwell {

// What a provider's answer to an own-key probe says about the key.
struct BYOKValidationResult {
    enum class Case {
        valid,        // a 2xx answer
        invalid,      // 401 or 403: the key is refused
        throttled,    // 429: accepted but rate-limited
        networkError, // no HTTP answer at all
        vendorError,  // any other status, kept in `status`
    };

    Case kind = Case::networkError;
    int status = 0; // the HTTP status of a vendorError; 0 for every other case

    static BYOKValidationResult valid() { return {Case::valid}; }
    static BYOKValidationResult invalid() { return {Case::invalid}; }
    static BYOKValidationResult throttled() { return {Case::throttled}; }
    static BYOKValidationResult networkError() { return {Case::networkError}; }
    static BYOKValidationResult vendorError(int status) { return {Case::vendorError, status}; }

    friend bool operator==(const BYOKValidationResult&, const BYOKValidationResult&) = default;
};

// "valid", "invalid", "throttled", "networkError", "vendorError".
std::string_view to_string(BYOKValidationResult::Case kind);

} // namespace tarnwell
