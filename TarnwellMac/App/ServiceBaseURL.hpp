#pragma once

#include "Platform/Foundation/Env.hpp"

#include <string>
#include <string_view>

// The base address of the service's own API, from which every service client of the application
// is made. Tests and private deployments point it elsewhere through the environment.
namespace tarnwell::ServiceBaseURL {

inline constexpr std::string_view defaultValue = "https://api.kestrane.app";
inline constexpr std::string_view environmentVariable = "TARNWELL_SERVICE_URL";

// $TARNWELL_SERVICE_URL when set and not empty, else defaultValue. Not checked here: a value that
// does not parse as a URL leaves routing unconfigured and the history unpulled.
std::string current(const platform::Env& env = platform::Env::process());

} // namespace tarnwell::ServiceBaseURL
