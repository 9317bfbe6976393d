/*
 * Maps each model size to its name and separates the four ".en" sizes from the multilingual ones,
 * using two stateless switches.
 */
#include "Quillon/Core/Models/ModelVariant.hpp"

namespace quillon {

std::string to_string(ModelVariant variant)
{
    switch (variant) {
    case ModelVariant::tiny:
        return "tiny";
    case ModelVariant::tinyEn:
        return "tiny.en";
    case ModelVariant::base:
        return "base";
    case ModelVariant::baseEn:
        return "base.en";
    case ModelVariant::small:
        return "small";
    case ModelVariant::smallEn:
        return "small.en";
    case ModelVariant::medium:
        return "medium";
    case ModelVariant::mediumEn:
        return "medium.en";
    case ModelVariant::large:
        return "large";
    case ModelVariant::largev2:
        return "large-v2";
    case ModelVariant::largev3:
        return "large-v3";
    }
    // Reached only by a value outside the enumerators, such as a bad cast, which yields an empty
    // string.
    return {};
}

bool isMultilingual(ModelVariant variant)
{
    switch (variant) {
    case ModelVariant::tinyEn:
    case ModelVariant::baseEn:
    case ModelVariant::smallEn:
    case ModelVariant::mediumEn:
        return false;
    // A newly added size counts as multilingual until it is listed above, so an English-only one
    // needs its own case here.
    default:
        return true;
    }
}

} // namespace quillon
