#pragma once

#include "Platform/Foundation/Env.hpp"

#include <string>
#include <string_view>

// The base address of the service's own API, from which every service client of the application
// is made. Tests and private deployments point it elsewhere through the environment.
namespace tarnwell::ServiceBaseURL {

inline constexpr std::string_view defaultValue = "https://api.kestrane.app";
inline constexpr std::string_view environmentVariable = "TARNWELL_SERVICE_URL";

// Where the clients of a service that is off send: a reserved name that never resolves, so every
// call fails at once without reaching anything.
inline constexpr std::string_view offValue = "https://service-off.invalid";

// $TARNWELL_SERVICE_URL when set and not empty, else defaultValue. Not checked here: a value that
// does not parse as a URL turns the service off (see clientAddress), leaves routing unconfigured
// and the history unpulled; dictation goes on.
std::string current(const platform::Env& env = platform::Env::process());

// The address a service client is made with: `configured` when it parses as a URL, else offValue.
std::string clientAddress(const std::string& configured);

} // namespace tarnwell::ServiceBaseURL
