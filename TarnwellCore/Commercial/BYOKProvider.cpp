/*
 * Maps each provider to its raw text and back; the reverse lookup runs the forward one over
 * allBYOKProviders, so a provider left out of that array cannot be parsed.
 */
#include "TarnwellCore/Commercial/BYOKProvider.hpp"

namespace tarnwell {

std::string_view rawValue(BYOKProvider provider)
{
    switch (provider) {
    case BYOKProvider::groq:
        return "byok.groq";
    case BYOKProvider::gemini:
        return "byok.gemini";
    }
    return "byok.groq";
}

std::optional<BYOKProvider> byokProviderFromRawValue(std::string_view raw)
{
    for (const auto provider : allBYOKProviders) {
        if (rawValue(provider) == raw) {
            return provider;
        }
    }
    return std::nullopt;
}

} // namespace tarnwell
