#pragma once

#include "Platform/CoreML/MLModelConfiguration.hpp"
#include "Platform/CoreML/MLModelFolder.hpp"
#include "Platform/CoreML/MLPredictor.hpp"
#include "Platform/CoreML/Whisper/LogMelSpectrogram.hpp"

#include <memory>
#include <string_view>

namespace platform {

// Model kind "whisperMelSpectrogram": "audio" Float32 [N] → "melspectrogram_features"
// Float16 [1, melBins, 1, N/160]. Its sizes come from the declared features alone.
class WhisperMelSpectrogramPredictor final : public MLPredictor {
public:
    static constexpr std::string_view kind = "whisperMelSpectrogram";
    static std::shared_ptr<const MLPredictor> make(const MLModelFolder& folder,
                                                   const MLModelConfiguration& configuration);

    explicit WhisperMelSpectrogramPredictor(LogMelSpectrogram spectrogram);

    std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& inputs,
                                               const MLPredictionOptions& options) const override;

private:
    LogMelSpectrogram spectrogram_;
};

} // namespace platform
