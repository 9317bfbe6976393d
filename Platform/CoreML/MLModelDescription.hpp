/*
 * The declared features of a model, keyed by name, against which MLModel checks the inputs and
 * outputs of predictions.
 */
#pragma once

#include "Platform/CoreML/MLFeatureDescription.hpp"

#include <functional>
#include <map>
#include <string>

namespace platform {

struct MLModelDescription {
    using Descriptions = std::map<std::string, MLFeatureDescription, std::less<>>;

    Descriptions inputDescriptionsByName;
    Descriptions outputDescriptionsByName;
};

} // namespace platform
