#pragma once

#include "Platform/Audio/WavAudio.hpp"
#include "Platform/Audio/WavError.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

// Reading and writing RIFF/WAVE files. Every failure throws `WavError`.
namespace platform::WavFile {

// Size of the canonical header that `encodePcm16Mono` writes.
inline constexpr std::size_t canonicalHeaderSize = 44;

// Decodes 16-bit or 24-bit integer PCM or 32-bit float samples, any rate and channel count,
// plain or WAVE_FORMAT_EXTENSIBLE; unknown chunks are skipped. Never reads past `bytes`.
WavAudio decode(std::span<const std::uint8_t> bytes);

// The layout a "fmt " chunk describes, checked as `decode` checks it.
struct WavFormat {
    std::uint32_t sampleRate = 0;
    std::uint16_t channelCount = 0;
    WavSampleFormat sampleFormat = WavSampleFormat::pcm16;
    std::uint16_t blockAlign = 0; // bytes per frame
};
WavFormat decodeFormat(std::span<const std::uint8_t> formatChunk);

// Decodes `destination.size()` samples stored in `format` from the front of `data`, which
// must hold at least that many.
void decodeSamples(std::span<const std::uint8_t> data, WavSampleFormat format, std::span<float> destination);

// Reads a whole file and decodes it.
WavAudio read(const std::filesystem::path& path);

// A canonical 44-byte header and one signed 16-bit little-endian sample per input sample.
// Each sample s becomes trunc(max(s, -1) * 32767) when s < 1, else 32767 (also for NaN): the
// values lie in -32767 ... 32767. Throws `tooLarge` when the sizes do not fit the header.
std::vector<std::uint8_t> encodePcm16Mono(std::span<const float> samples, std::uint32_t sampleRate);

// Writes the bytes so that the file at `path` is either absent/unchanged or complete: a temporary
// file beside it is written, flushed to disk and renamed over `path`. Recordings are private: the
// file is readable by its owner only.
void writeAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

} // namespace platform::WavFile
