#include "Platform/CoreML/Whisper/LogMelSpectrogram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform {
namespace {

// Independent of the numpy reference: a tone lands in the band around its frequency, and
// silence sits at the floor.
TEST(LogMelSpectrogram, AToneLightsTheBandAroundItsFrequency)
{
    const LogMelSpectrogram spectrogram(80, 16000);
    const auto filters = LogMelSpectrogram::slaneyFilters(80);
    for (const double frequency : {300.0, 1000.0, 4000.0}) {
        std::vector<float> audio(16000);
        for (std::size_t i = 0; i < audio.size(); ++i) {
            audio[i] = static_cast<float>(
                0.5 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / 16000.0));
        }
        const auto mel = spectrogram.compute(audio.data());
        ASSERT_EQ(mel.size(), 80u * 100u);
        const std::size_t frame = 50;
        std::size_t loudest = 0;
        for (std::size_t m = 0; m < 80; ++m) {
            if (mel[m * 100 + frame] > mel[loudest * 100 + frame]) loudest = m;
        }
        // The loudest band's filter must have its largest weight at the tone's FFT bin.
        const auto bin = static_cast<std::size_t>(std::lround(frequency / 40.0));
        const float* row = filters.data() + loudest * LogMelSpectrogram::kBins;
        EXPECT_GT(row[bin], 0.0f) << frequency;
        const float peak = *std::max_element(row, row + LogMelSpectrogram::kBins);
        EXPECT_GE(row[bin], 0.5f * peak) << frequency << " Hz landed in band " << loudest;
    }

    const std::vector<float> silence(16000, 0.0f);
    const auto mel = spectrogram.compute(silence.data());
    for (const float value : mel) ASSERT_FLOAT_EQ(value, (-10.0f + 4.0f) / 4.0f);
}

} // namespace
} // namespace platform
