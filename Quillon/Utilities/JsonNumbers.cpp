/*
 * Carries 32-bit floats through JSON's doubles by way of their shortest decimal text, so that 0.1f
 * is stored as the double 0.1 and narrows back to the same float.
 */
#include "Quillon/Utilities/JsonNumbers.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <cstdlib>
#include <string>

namespace quillon {

nlohmann::ordered_json floatJson(float value)
{
    if (!std::isfinite(value)) {
        throw std::invalid_argument("Unable to encode a non-finite number as JSON");
    }
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::strtod(std::string(text, end).c_str(), nullptr);
}

float floatFromJson(const nlohmann::ordered_json& json)
{
    return json.get<float>();
}

} // namespace quillon
