#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tarnwell {

// The providers for which the user can store own keys. The raw values are the keychain accounts.
enum class BYOKProvider {
    groq,
    gemini,
};

inline constexpr std::array<BYOKProvider, 2> allBYOKProviders{BYOKProvider::groq, BYOKProvider::gemini};

// "byok.groq", "byok.gemini".
std::string_view rawValue(BYOKProvider provider);
// Exactly the two raw values; nothing for any other text.
std::optional<BYOKProvider> byokProviderFromRawValue(std::string_view raw);

} // namespace tarnwell
