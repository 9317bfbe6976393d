#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/Commercial/BYOKValidationResult.hpp"
#include "TarnwellCore/Sync/CloudHosts.hpp"

// Tries a key the user typed with the smallest chat completion the provider accepts (one "hi",
// one output token) and sorts the answer's status; the body is never read. The key is sent as
// given and never logged; neither the keychain nor the own-keys switch is touched. Probes share
// one session (made once, safely under concurrent first use) and may run at once.
namespace tarnwell::BYOKValidator {

inline constexpr std::string_view groqProbeModel = "openai/gpt-oss-20b";
inline constexpr std::string_view geminiProbeModel = "gemini-2.5-flash-lite";
inline constexpr std::chrono::seconds requestTimeout{15};
inline constexpr std::chrono::seconds resourceTimeout{30};

// valid (2xx), invalid (401, 403), throttled (429), vendorError (any other status), networkError
// (no answer, also when the URL cannot be formed, then without any request). Fails only with
// platform::CancellationError when the calling task is cancelled.
platform::Task<BYOKValidationResult> validateGroqKey(std::string key, CloudHosts hosts = {});
platform::Task<BYOKValidationResult> validateGeminiKey(std::string key, CloudHosts hosts = {});

} // namespace tarnwell::BYOKValidator
