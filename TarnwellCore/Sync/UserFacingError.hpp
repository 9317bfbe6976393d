#pragma once

#include "Platform/Foundation/Logger.hpp"

#include <exception>
#include <string>
#include <string_view>

namespace tarnwell {

// A failure as the screens word it. The service client's own errors, the network's and the ones this
// application writes for the user keep their message; a reply that cannot be decoded becomes
// `unreadableAnswerText` instead of the parser's own text, which says nothing to the user.
struct UserFacingError {
    static constexpr std::string_view unreadableAnswerText = "The service's answer could not be read.";

    // The words for `error`; the failure's own text goes to `log` (notice level) as
    // "<action> failed: <text>", so that the details are at hand when the user reports it.
    static std::string describe(const std::exception_ptr& error, const platform::Logger& log, std::string_view action);
};

} // namespace tarnwell
