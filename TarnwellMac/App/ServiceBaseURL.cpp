#include "TarnwellMac/App/ServiceBaseURL.hpp"

namespace tarnwell::ServiceBaseURL {

std::string current(const platform::Env& env)
{
    return env.nonEmpty(std::string(environmentVariable)).value_or(std::string(defaultValue));
}

} // namespace tarnwell::ServiceBaseURL
