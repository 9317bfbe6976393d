#pragma once

#include <string>

namespace tarnwell {

// Scheme and host (optionally a port) of each outside provider's public API, without a trailing
// slash. The cloud clients append their fixed paths; tests point them at loopback servers.
struct CloudHosts {
    std::string groq = "https://api.groq.com";
    std::string gemini = "https://generativelanguage.googleapis.com";
    std::string deepSeek = "https://api.deepseek.com";
};

} // namespace tarnwell
