#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Platform/CoreML/MLFeatureProvider.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

namespace quillon {

// What the mel-spectrogram model returns.
class MelSpectrogramOutput final : public platform::MLFeatureProvider {
public:
    // Throws std::invalid_argument for a null provider.
    explicit MelSpectrogramOutput(std::shared_ptr<platform::MLFeatureProvider> features);
    // A dictionary provider holding exactly "melspectrogram_features"; throws
    // std::invalid_argument for a null array.
    explicit MelSpectrogramOutput(std::shared_ptr<platform::MLMultiArray> melspectrogramFeatures);

    std::set<std::string> featureNames() const override;
    std::optional<platform::MLFeatureValue> featureValue(std::string_view name) const override;

    // "melspectrogram_features"; null when the prediction lacks it.
    std::shared_ptr<platform::MLMultiArray> melspectrogramFeatures() const;

    std::shared_ptr<platform::MLFeatureProvider> provider;
};

} // namespace quillon
