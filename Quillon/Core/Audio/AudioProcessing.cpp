/*
 * Shows audio samples as a bitmap by handing their raw bytes to the image without converting or
 * scaling them.
 */
#include "Quillon/Core/Audio/AudioProcessing.hpp"

#include <cmath>
#include <cstddef>

namespace quillon {

namespace {

// The whole part of a size component, or nothing outside 1 ... 2^31 - 1.
std::optional<std::int64_t> wholePixels(double value)
{
    // The negated test also turns away NaN, and the upper bound keeps the cast in range. A value
    // of 2.9 gives 2.
    if (!(value >= 1.0) || value >= 2147483648.0) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

} // namespace

std::optional<platform::CGImage> AudioProcessing::createWaveformImage(std::span<const float> audio,
                                                                      platform::CGSize size) const
{
    const auto width = wholePixels(size.width);
    const auto height = wholePixels(size.height);
    if (!width || !height) return std::nullopt;
    const auto bytes = std::as_bytes(audio);
    const std::span<const std::uint8_t> pixels(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // A row is width × 4 bytes with no padding, so 100 pixels take 400 bytes.
    return platform::CGImage::make(*width, *height, static_cast<std::size_t>(*width) * sizeof(float), pixels);
}

} // namespace quillon
