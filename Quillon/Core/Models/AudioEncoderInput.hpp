#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Platform/CoreML/MLFeatureProvider.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

namespace quillon {

// The audio encoder's input: one window's log-mel features.
class AudioEncoderInput final : public platform::MLFeatureProvider {
public:
    using Array = std::shared_ptr<platform::MLMultiArray>;

    explicit AudioEncoderInput(Array melspectrogram_features);

    // "melspectrogram_features".
    std::set<std::string> featureNames() const override;
    // The field named exactly `name`; nothing for another name or an empty field.
    std::optional<platform::MLFeatureValue> featureValue(std::string_view name) const override;

    Array melspectrogram_features;
};

} // namespace quillon
