#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Quillon/Core/Models/ModelOutput.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

namespace quillon {

// What the mel-spectrogram model returns.
class MelSpectrogramOutput final : public ModelOutput {
public:
    // Throws std::invalid_argument for a null provider.
    explicit MelSpectrogramOutput(std::shared_ptr<platform::MLFeatureProvider> features);
    // A dictionary provider holding exactly "melspectrogram_features"; throws
    // std::invalid_argument for a null array.
    explicit MelSpectrogramOutput(std::shared_ptr<platform::MLMultiArray> melspectrogramFeatures);

    // "melspectrogram_features"; null when the prediction lacks it.
    std::shared_ptr<platform::MLMultiArray> melspectrogramFeatures() const;
};

} // namespace quillon
