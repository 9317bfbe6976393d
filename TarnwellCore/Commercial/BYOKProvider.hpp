#pragma once

namespace tarnwell {

// The providers for which the user can store own keys.
enum class BYOKProvider {
    groq,
    gemini,
};

} // namespace tarnwell
