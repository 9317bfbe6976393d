#include "TarnwellCore/Commercial/KeychainText.hpp"

#include "Platform/Foundation/Text.hpp"

namespace tarnwell::KeychainText {

std::optional<std::string> utf8(std::string bytes)
{
    // Decoding replaces every ill-formed sequence, so only well-formed text survives the round trip.
    if (platform::Text::fromScalars(platform::Text::scalars(bytes)) != bytes) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace tarnwell::KeychainText
