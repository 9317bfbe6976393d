#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Whisper's log-mel front end: 16 kHz audio, 400-sample periodic Hann frames every 160
// samples (reflect-padded at both ends, last frame dropped), power spectrum, Slaney mel
// filters over 0-8 kHz, log10 floored at 1e-10, clamped to 8 below the maximum, then
// (x + 4) / 4. Each frame's real transform runs as a complex FFT of half its length, a batch
// of frames side by side in vector lanes; the batches share the worker pool.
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
    // The length of the complex transform that carries a frame.
    static constexpr std::size_t kHalf = kFftSize / 2;

    // One mel band's non-zero filter weights, from its first bin on.
    struct Band {
        std::size_t firstBin = 0;
        std::vector<float> weights;
    };

    // Log-mel values of frames [first, first + count), count ≤ the batch size, into `mel`
    // [melBins, frameCount]; returns their largest.
    float computeBatch(const float* audio, std::size_t first, std::size_t count, float* mel) const;

    std::size_t melBins_;
    std::size_t sampleCount_;
    std::array<float, kFftSize> window_;
    std::array<std::complex<float>, kHalf> roots_;     // e^(-2πi·j/kHalf)
    std::array<std::complex<float>, kBins> halfRoots_; // e^(-2πi·k/kFftSize): join a frame's two halves
    std::vector<Band> bands_;                          // [melBins]
};

} // namespace platform
