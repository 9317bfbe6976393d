/*
 * Builds WAV files in memory and puts them on disk. Samples, from sineFrames() or a test's own, go
 * through wavBytes(), which encodes header and data, and writeFile() stores the result, for
 * instance in a TemporaryFolder that must outlive the file's use. WavSizes lets a header state
 * sizes that differ from the data that follows.
 */
#pragma once

#include "Platform/Audio/WavAudio.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace platform::testing {

// A folder under the system's temporary directory, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "audiofiles-XXXXXX").string();
        // mkdtemp() fills in the X's in place and returns a pointer into `pattern`, so the name is
        // copied into `path_` before `pattern` goes.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Size fields to write instead of the true ones.
struct WavSizes {
    // Counts the bytes after the first eight of the file.
    std::optional<std::uint32_t> riff;
    std::optional<std::uint32_t> data;
};

// Lowest byte first: 0x1234 in 2 bytes gives 34 12. Bits above `bytes` are dropped, which leaves a
// negative sample in two's complement: -1 in 3 bytes gives FF FF FF.
inline void appendLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A canonical WAV file of interleaved samples in -1 ... 1.
inline std::vector<std::uint8_t> wavBytes(const std::vector<float>& interleaved, std::uint32_t sampleRate,
                                          std::uint16_t channels, WavSampleFormat format = WavSampleFormat::pcm16,
                                          WavSizes sizes = {}) {
    const int bytesPerSample = format == WavSampleFormat::pcm16 ? 2 : format == WavSampleFormat::pcm24 ? 3 : 4;
    const auto dataSize = static_cast<std::uint32_t>(interleaved.size() * bytesPerSample);
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F'};
    // 36 is what stands between this field and the samples: "WAVE" (4), the fmt chunk (8 + 16) and
    // the data chunk's header (8).
    appendLittleEndian(out, sizes.riff.value_or(36 + dataSize), 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    appendLittleEndian(out, 16, 4);
    // Format tag: 3 is IEEE float, 1 is integer PCM.
    appendLittleEndian(out, format == WavSampleFormat::float32 ? 3 : 1, 2);
    appendLittleEndian(out, channels, 2);
    appendLittleEndian(out, sampleRate, 4);
    // Bytes per second, widened before multiplying: 48000 Hz, 2 channels, 2 bytes gives 192000.
    appendLittleEndian(out, std::uint64_t{sampleRate} * channels * bytesPerSample, 4);
    appendLittleEndian(out, static_cast<std::uint64_t>(channels * bytesPerSample), 2);
    appendLittleEndian(out, static_cast<std::uint64_t>(bytesPerSample * 8), 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    appendLittleEndian(out, sizes.data.value_or(dataSize), 4);
    for (const float sample : interleaved) {
        if (format == WavSampleFormat::float32) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &sample, sizeof bits);
            appendLittleEndian(out, bits, 4);
        } else {
            // The same scale on both sides of zero: in 16 bits, 1.0 gives 32767 and -1.0 gives
            // -32767. Samples beyond ±1 are not clamped and wrap: 1.5 gives 49151, read back as
            // -16385.
            const double scale = format == WavSampleFormat::pcm16 ? 32767.0 : 8388607.0;
            const auto value = static_cast<std::int64_t>(std::lround(sample * scale));
            appendLittleEndian(out, static_cast<std::uint64_t>(value), bytesPerSample);
        }
    }
    return out;
}

// Replaces an existing file; the stream closes on return, so the caller can read the path it gets
// back straight away.
inline std::filesystem::path writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// `frames` frames of a sine per channel (channel c at frequency × (c + 1)), interleaved.
inline std::vector<float> sineFrames(std::size_t frames, std::uint16_t channels, double sampleRate,
                                     double frequency, float amplitude) {
    std::vector<float> samples(frames * channels);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            // Counted from the frame index, so every channel starts at 0 and no rounding error
            // builds up; at 440 Hz, channel 1 runs at 880.
            const double phase = 2 * M_PI * frequency * (c + 1) * static_cast<double>(f) / sampleRate;
            samples[f * channels + c] = amplitude * static_cast<float>(std::sin(phase));
        }
    }
    return samples;
}

} // namespace platform::testing
