/*
 * Logs a failure in its own words, then rethrows it to sort it by type: a JSON library exception
 * becomes the fixed sentence, another failure keeps its description.
 */
#include "TarnwellCore/Sync/UserFacingError.hpp"

#include "Platform/Runtime/ErrorDescription.hpp"

#include <nlohmann/json.hpp>

namespace tarnwell {

std::string UserFacingError::describe(const std::exception_ptr& error, const platform::Logger& log,
                                      std::string_view action)
{
    log.notice("%{public}s failed: %{public}s", action, platform::describe(error));
    try {
        // The pointer must hold an exception, since rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const nlohmann::json::exception&) {
        return std::string(unreadableAnswerText);
    } catch (...) {
        return platform::describe(error);
    }
}

} // namespace tarnwell
