#pragma once

#include "Platform/Audio/AVAudioFormat.hpp"
#include "Platform/Audio/AVAudioPCMBuffer.hpp"
#include "Platform/Audio/WavFile.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace platform {

// A WAV file open for reading in pieces: 16-bit or 24-bit integer PCM or 32-bit float, any rate
// and channel count. Samples arrive as 32-bit floats in the processing format. Size fields left
// as placeholders by streaming writers (0 or 0xFFFFFFFF) mean "up to the end of the file"; a
// header that claims more bytes than the file holds is an error. Every failure throws `WavError`.
class AVAudioFile {
public:
    // Reads the header. `commonFormat` must be `pcmFormatFloat32`.
    explicit AVAudioFile(const std::filesystem::path& path,
                         AVAudioCommonFormat commonFormat = AVAudioCommonFormat::pcmFormatFloat32,
                         bool interleaved = false);

    // The format as stored (Int16, Float32, or `otherFormat` for 24-bit samples; interleaved).
    const AVAudioFormat& fileFormat() const { return fileFormat_; }
    // The format `read` delivers.
    const AVAudioFormat& processingFormat() const { return processingFormat_; }
    // Frames in the file.
    std::int64_t length() const { return length_; }

    // The frame the next read starts at; may lie past the end, where reads give no frames.
    std::int64_t framePosition() const { return framePosition_; }
    // Throws std::invalid_argument for a negative position.
    void setFramePosition(std::int64_t position);

    // Reads up to `frameCount` frames from the position into the front of `buffer`, sets its frame
    // length to the frames read (fewer at the end of the file) and moves the position past them.
    // The buffer must be in the processing format and hold `frameCount` frames
    // (std::invalid_argument otherwise).
    void read(AVAudioPCMBuffer& buffer, std::uint32_t frameCount);
    // As many frames as the buffer holds.
    void read(AVAudioPCMBuffer& buffer) { read(buffer, buffer.frameCapacity()); }

private:
    // Where the frames are and how they are stored.
    struct Layout {
        WavFile::WavFormat format;
        std::uint64_t dataOffset = 0;
        std::int64_t length = 0;
    };
    static Layout readLayout(std::ifstream& stream, std::uint64_t fileSize, const std::filesystem::path& path);

    std::filesystem::path path_;
    std::ifstream stream_;
    std::uint64_t fileSize_;
    Layout layout_;
    std::int64_t length_;
    std::int64_t framePosition_ = 0;
    AVAudioFormat fileFormat_;
    AVAudioFormat processingFormat_;
};

} // namespace platform
