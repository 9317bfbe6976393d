#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Whisper's log-mel front end: 16 kHz audio, 400-sample periodic Hann frames every 160
// samples (reflect-padded at both ends, last frame dropped), power spectrum, Slaney mel
// filters over 0-8 kHz, log10 floored at 1e-10, clamped to 8 below the maximum, then
// (x + 4) / 4. The DFT runs as one matrix product.
class LogMelSpectrogram {
public:
    static constexpr std::size_t kFftSize = 400;
    static constexpr std::size_t kHop = 160;
    static constexpr std::size_t kBins = kFftSize / 2 + 1;

    LogMelSpectrogram(std::size_t melBins, std::size_t sampleCount);

    [[nodiscard]] std::size_t melBins() const { return melBins_; }
    [[nodiscard]] std::size_t sampleCount() const { return sampleCount_; }
    [[nodiscard]] std::size_t frameCount() const { return sampleCount_ / kHop; }

    // Features [melBins, frameCount], band-major. `audio` holds sampleCount() samples.
    [[nodiscard]] std::vector<float> compute(const float* audio) const;

    // Slaney-normalised triangular filters [melBins, kBins].
    static std::vector<float> slaneyFilters(std::size_t melBins);

private:
    std::size_t melBins_;
    std::size_t sampleCount_;
    std::vector<float> dft_;     // [kFftSize, 2·kBins]: windowed cosines then sines
    std::vector<float> filters_; // [melBins, kBins]
};

} // namespace platform
