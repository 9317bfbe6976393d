#pragma once

#include <string_view>

// The own-keys switch: two flags in the user-defaults suite "com.kestrane.commercial". An absent
// flag reads as false; a suite that cannot be opened reads as switched off and ignores writes.
namespace tarnwell::BYOKActivationState {

inline constexpr std::string_view suite = "com.kestrane.commercial";
inline constexpr std::string_view enabledKey = "byok.activation.enabled";
inline constexpr std::string_view validatedKey = "byok.keys.validated";

// True only when both flags are true.
bool isActive();
// Sets both flags to true.
void activate();
// Sets both flags to false.
void deactivate();

} // namespace tarnwell::BYOKActivationState
