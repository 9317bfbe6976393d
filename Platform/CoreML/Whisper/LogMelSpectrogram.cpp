#include "Platform/CoreML/Whisper/LogMelSpectrogram.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"
#include "Platform/Runtime/WorkerPool.hpp"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace platform {

namespace {

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
constexpr double kLinearStep = 200.0 / 3.0;
constexpr double kLogStartHz = 1000.0;
constexpr double kLogStartMel = kLogStartHz / kLinearStep;

double logStep()
{
    return std::log(6.4) / 27.0;
}

double hertzToMel(double hertz)
{
    return hertz < kLogStartHz ? hertz / kLinearStep : kLogStartMel + std::log(hertz / kLogStartHz) / logStep();
}

double melToHertz(double mel)
{
    return mel < kLogStartMel ? mel * kLinearStep : kLogStartHz * std::exp(logStep() * (mel - kLogStartMel));
}

std::size_t reflect(std::ptrdiff_t index, std::size_t length)
{
    // Single reflection without repeating the edge sample; the pad (200) is far shorter
    // than any window.
    if (index < 0) return static_cast<std::size_t>(-index);
    const auto last = static_cast<std::ptrdiff_t>(length) - 1;
    if (index > last) return static_cast<std::size_t>(2 * last - index);
    return static_cast<std::size_t>(index);
}

} // namespace

std::vector<float> LogMelSpectrogram::slaneyFilters(std::size_t melBins)
{
    const double maxMel = hertzToMel(static_cast<double>(speechSampleRate) / 2.0);
    std::vector<double> edges(melBins + 2);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        edges[i] = melToHertz(maxMel * static_cast<double>(i) / static_cast<double>(melBins + 1));
    }
    std::vector<float> filters(melBins * kBins);
    for (std::size_t m = 0; m < melBins; ++m) {
        const double lower = edges[m];
        const double centre = edges[m + 1];
        const double upper = edges[m + 2];
        const double norm = 2.0 / (upper - lower);
        for (std::size_t k = 0; k < kBins; ++k) {
            const double frequency =
                static_cast<double>(k) * static_cast<double>(speechSampleRate) / static_cast<double>(kFftSize);
            const double rising = (frequency - lower) / (centre - lower);
            const double falling = (upper - frequency) / (upper - centre);
            filters[m * kBins + k] = static_cast<float>(std::max(0.0, std::min(rising, falling)) * norm);
        }
    }
    return filters;
}

LogMelSpectrogram::LogMelSpectrogram(std::size_t melBins, std::size_t sampleCount)
    : melBins_(melBins), sampleCount_(sampleCount), dft_(kFftSize * 2 * kBins), filters_(slaneyFilters(melBins))
{
    if (sampleCount_ < kFftSize || sampleCount_ % kHop != 0) {
        throw std::invalid_argument("mel spectrogram window must be a multiple of 160 samples, at least 400");
    }
    for (std::size_t n = 0; n < kFftSize; ++n) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / kFftSize);
        for (std::size_t k = 0; k < kBins; ++k) {
            // Reduce n·k modulo the period so the angle stays exact.
            const double angle = 2.0 * std::numbers::pi * static_cast<double>((n * k) % kFftSize) / kFftSize;
            dft_[n * 2 * kBins + k] = static_cast<float>(window * std::cos(angle));
            dft_[n * 2 * kBins + kBins + k] = static_cast<float>(-window * std::sin(angle));
        }
    }
}

std::vector<float> LogMelSpectrogram::compute(const float* audio) const
{
    const std::size_t frames = frameCount();
    constexpr std::size_t pad = kFftSize / 2;
    std::vector<float> framed(frames * kFftSize);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t n = 0; n < kFftSize; ++n) {
            const auto padded = static_cast<std::ptrdiff_t>(f * kHop + n) - static_cast<std::ptrdiff_t>(pad);
            framed[f * kFftSize + n] = audio[reflect(padded, sampleCount_)];
        }
    }
    std::vector<float> spectrum(frames * 2 * kBins);
    WorkerPool::shared().parallelFor(frames, 64, [&](std::size_t begin, std::size_t end) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<blasint>(end - begin),
                    static_cast<blasint>(2 * kBins), static_cast<blasint>(kFftSize), 1.0f,
                    framed.data() + begin * kFftSize, static_cast<blasint>(kFftSize), dft_.data(),
                    static_cast<blasint>(2 * kBins), 0.0f, spectrum.data() + begin * 2 * kBins,
                    static_cast<blasint>(2 * kBins));
    });
    std::vector<float> power(frames * kBins);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* row = spectrum.data() + f * 2 * kBins;
        for (std::size_t k = 0; k < kBins; ++k) {
            power[f * kBins + k] = row[k] * row[k] + row[kBins + k] * row[kBins + k];
        }
    }
    // mel[m, f] = Σ_k filters[m, k] · power[f, k]
    std::vector<float> mel(melBins_ * frames);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<blasint>(melBins_), static_cast<blasint>(frames),
                static_cast<blasint>(kBins), 1.0f, filters_.data(), static_cast<blasint>(kBins), power.data(),
                static_cast<blasint>(kBins), 0.0f, mel.data(), static_cast<blasint>(frames));
    float maximum = -std::numeric_limits<float>::infinity();
    for (float& value : mel) {
        value = std::log10(std::max(value, 1e-10f));
        maximum = std::max(maximum, value);
    }
    const float floor = maximum - 8.0f;
    for (float& value : mel) {
        value = (std::max(value, floor) + 4.0f) / 4.0f;
    }
    return mel;
}

} // namespace platform
