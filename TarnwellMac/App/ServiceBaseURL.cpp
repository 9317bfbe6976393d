/*
 * Picks the service address from the environment or the default, and replaces one that does not
 * parse with the off address.
 */
#include "TarnwellMac/App/ServiceBaseURL.hpp"

#include "Platform/Net/Url.hpp"

namespace tarnwell::ServiceBaseURL {

std::string current(const platform::Env& env)
{
    return env.nonEmpty(std::string(environmentVariable)).value_or(std::string(defaultValue));
}

std::string clientAddress(const std::string& configured)
{
    return platform::Url::parse(configured) ? configured : std::string(offValue);
}

} // namespace tarnwell::ServiceBaseURL
