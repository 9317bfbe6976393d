/*
 * Opens a WAV file, finds its format and samples by walking the chunks, and decodes frames on
 * request into float buffers. The checking happens in the constructor: readLayout works out the
 * sample format, the offset of the first sample and the number of frames, or throws, so read can
 * rely on layout_. read turns framePosition_ into a byte offset, decodes in steps and then moves
 * the position on. Reads share one stream and one position without a lock, so calls on one object
 * must not overlap.
 */
#include "Platform/Audio/AVAudioFile.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace platform {
namespace {

// A size field with this value counts as unknown, and the content is then taken to run to the end
// of the file.
constexpr std::uint32_t placeholderSize = 0xFFFFFFFF;
// Enough of a "fmt " chunk for every layout the reader knows (the extensible one needs 40).
constexpr std::size_t formatBytesRead = 64;
// Frames decoded per step, so a large read needs little scratch memory.
constexpr std::uint32_t framesPerStep = 16384;

// Assembles a little-endian number from its highest byte down: the bytes 10 B1 02 00 give
// 0x0002B110, which is 176400. The cast to unsigned keeps bytes of 0x80 and above from being
// sign-extended into the higher bits.
std::uint32_t u32At(const std::array<char, 12>& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// Compares exactly four bytes, case and spaces included, so the format chunk's tag needs its
// trailing space.
bool tagIs(const std::array<char, 12>& bytes, std::size_t at, const char* tag)
{
    return std::memcmp(bytes.data() + at, tag, 4) == 0;
}

std::ifstream openStream(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw WavError(WavError::Case::unreadable, "could not open " + path.string());
    return stream;
}

// Uses the overload that does not throw, so that a failure surfaces as a WavError like the other
// read errors.
std::uint64_t sizeOf(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) throw WavError(WavError::Case::unreadable, "could not read the size of " + path.string());
    return size;
}

// Reads exactly `bytes.size()` bytes at `offset`, or throws.
void readAt(std::ifstream& stream, std::span<char> bytes, std::uint64_t offset, const std::filesystem::path& path)
{
    // An earlier short read leaves the stream in a failed state, in which seeking would fail too.
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(offset));
    stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (stream.gcount() != static_cast<std::streamsize>(bytes.size())) {
        throw WavError(WavError::Case::unreadable, "could not read " + std::to_string(bytes.size()) +
                                                       " bytes at offset " + std::to_string(offset) + " of " +
                                                       path.string());
    }
}

// Serves to describe the file's format. Decoding goes by the sample format in layout_, so 24-bit
// samples need no common format of their own here.
AVAudioCommonFormat commonFormatOf(WavSampleFormat format)
{
    switch (format) {
    case WavSampleFormat::pcm16:
        return AVAudioCommonFormat::pcmFormatInt16;
    case WavSampleFormat::float32:
        return AVAudioCommonFormat::pcmFormatFloat32;
    case WavSampleFormat::pcm24:
        break;
    }
    return AVAudioCommonFormat::otherFormat;
}

AVAudioFormat formatOrThrow(std::optional<AVAudioFormat> format)
{
    if (!format) throw WavError(WavError::Case::unsupportedFormat, "WAV format cannot be described");
    return *format;
}

// Stands in the constructor's initializer list so that an unsupported request throws before the
// object exists; read relies on it when it fills float channel data.
AVAudioCommonFormat checkedProcessingFormat(AVAudioCommonFormat format)
{
    if (format != AVAudioCommonFormat::pcmFormatFloat32) {
        throw WavError(WavError::Case::unsupportedFormat, "WAV files are read as 32-bit floats only");
    }
    return format;
}

} // namespace

// stream_, fileSize_ and layout_ feed the initializers after them, so the class must declare them
// in this order. The file format is described as interleaved, as WAV stores its frames, while the
// processing format follows the caller's choice.
AVAudioFile::AVAudioFile(const std::filesystem::path& path, AVAudioCommonFormat commonFormat, bool interleaved)
    : path_(path),
      stream_(openStream(path)),
      fileSize_(sizeOf(path)),
      layout_(readLayout(stream_, fileSize_, path)),
      length_(layout_.length),
      fileFormat_(formatOrThrow(AVAudioFormat::make(commonFormatOf(layout_.format.sampleFormat),
                                                    layout_.format.sampleRate, layout_.format.channelCount, true))),
      processingFormat_(formatOrThrow(AVAudioFormat::make(
          checkedProcessingFormat(commonFormat), layout_.format.sampleRate, layout_.format.channelCount, interleaved)))
{
}

// Walks the chunks from byte 12 until it has both a format and a data chunk. Only headers and the
// start of the format chunk are read, so the cost does not grow with the amount of audio.
AVAudioFile::Layout AVAudioFile::readLayout(std::ifstream& stream, std::uint64_t fileSize,
                                            const std::filesystem::path& path)
{
    std::array<char, 12> header{};
    if (fileSize < header.size()) throw WavError(WavError::Case::notRiffWave, "not a RIFF/WAVE file");
    readAt(stream, header, 0, path);
    if (!tagIs(header, 0, "RIFF") || !tagIs(header, 8, "WAVE")) {
        throw WavError(WavError::Case::notRiffWave, "not a RIFF/WAVE file");
    }
    const std::uint32_t riffSize = u32At(header, 4);
    const bool riffPlaceholder = riffSize == 0 || riffSize == placeholderSize;
    // The RIFF size leaves out the 8 bytes before it: a size of 36 means the content ends at byte
    // 44. Bytes after that end are ignored. The sum is made in 64 bits so that a size near the
    // 32-bit limit cannot wrap.
    const std::uint64_t end = riffPlaceholder ? fileSize : 8 + std::uint64_t{riffSize};
    if (end > fileSize) {
        throw WavError(WavError::Case::truncated, "WAV file is shorter than its RIFF header says (" +
                                                      std::to_string(fileSize) + " of " + std::to_string(end) +
                                                      " bytes)");
    }
    // Also keeps end - at from wrapping below zero in the loop, which starts at byte 12.
    if (end < 12) throw WavError(WavError::Case::notRiffWave, "WAV RIFF size is too small to hold the WAVE tag");

    std::optional<WavFile::WavFormat> format;
    std::optional<std::uint64_t> dataOffset;
    std::uint64_t dataSize = 0;
    bool dataPlaceholder = false;
    std::uint64_t at = 12;
    // A format chunk may follow a data chunk of known size, so the walk goes on until both are
    // found. Fewer than 8 bytes left cannot hold another chunk header.
    while (end - at >= 8 && !(format && dataOffset)) {
        std::array<char, 12> chunk{};
        readAt(stream, std::span(chunk).first(8), at, path);
        const std::uint32_t size = u32At(chunk, 4);
        const std::uint64_t room = end - at - 8;
        if (tagIs(chunk, 0, "data") && !dataOffset) {
            // A size of 0 counts as unknown only if the RIFF size is unknown as well; otherwise it
            // is a file with no samples.
            dataPlaceholder = size == placeholderSize || (size == 0 && riffPlaceholder);
            if (!dataPlaceholder && size > room) {
                throw WavError(WavError::Case::truncated, "WAV data chunk claims " + std::to_string(size) +
                                                              " bytes but the file holds " + std::to_string(room));
            }
            dataOffset = at + 8;
            dataSize = dataPlaceholder ? room : size;
            // With an unknown size there is no telling where a next chunk would start, so the
            // format must have come before.
            if (dataPlaceholder) break; // the samples run to the end of the file
        } else if (size > room) {
            throw WavError(WavError::Case::truncated,
                           "WAV chunk \"" + std::string(chunk.data(), 4) + "\" runs past the end of the file");
        } else if (tagIs(chunk, 0, "fmt ") && !format) {
            // A longer format chunk is read only in part, but the step to the next chunk still
            // uses its full size.
            std::vector<char> bytes(std::min<std::size_t>(size, formatBytesRead));
            readAt(stream, bytes, at + 8, path);
            format =
                WavFile::decodeFormat(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        }
        // Chunks are padded to an even length that their size leaves out: a chunk of 5 bytes moves
        // on by 8 + 5 + 1 = 14.
        at += 8 + std::uint64_t{size} + (size & 1);
        // A last chunk of odd size may lack its pad byte, which puts at one past the end; the
        // unsigned end - at would then wrap to a huge number.
        if (at > end) break;
    }
    if (!format) throw WavError(WavError::Case::missingFormat, "WAV file has no format chunk before its samples");
    if (!dataOffset) throw WavError(WavError::Case::missingData, "WAV file has no data chunk");
    // With 4-byte frames, a stated size of 1002 is refused, while 1002 bytes after a placeholder
    // give 250 frames.
    if (!dataPlaceholder && dataSize % format->blockAlign != 0) {
        throw WavError(WavError::Case::malformedData, "WAV data size " + std::to_string(dataSize) +
                                                          " is not a whole number of " +
                                                          std::to_string(format->blockAlign) + "-byte frames");
    }
    // A streaming writer stopped mid-frame leaves a partial frame: it is dropped.
    return {.format = *format,
            .dataOffset = *dataOffset,
            .length = static_cast<std::int64_t>(dataSize / format->blockAlign)};
}

// A position past the end is accepted; the next read then delivers no frames.
void AVAudioFile::setFramePosition(std::int64_t position)
{
    if (position < 0) throw std::invalid_argument("frame position " + std::to_string(position) + " is negative");
    framePosition_ = position;
}

// Replaces the buffer's contents from its first frame and moves the position on by the frames
// delivered. Near the end that is fewer than asked for, and at the end it is none, without an
// error. The arguments are checked before anything changes.
void AVAudioFile::read(AVAudioPCMBuffer& buffer, std::uint32_t frameCount)
{
    if (buffer.format() != processingFormat_) {
        throw std::invalid_argument("buffer format " + buffer.format().description() +
                                    " is not the file's processing format " + processingFormat_.description());
    }
    if (frameCount > buffer.frameCapacity()) {
        throw std::invalid_argument("cannot read " + std::to_string(frameCount) + " frames into a buffer of " +
                                    std::to_string(buffer.frameCapacity()));
    }
    // With 1000 frames in the file and the position at 900, a request for 256 gives 100. The floor
    // of 0 matters when the position lies past the end, where the difference is negative and would
    // turn into a huge unsigned count.
    const auto available = static_cast<std::uint64_t>(std::max<std::int64_t>(length_ - framePosition_, 0));
    const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(frameCount, available));
    const std::uint32_t channels = layout_.format.channelCount;
    // One step's worth of memory serves the whole read: 20000 frames are decoded as 16384 and then
    // 3616.
    std::vector<char> bytes(std::size_t{std::min(frames, framesPerStep)} * layout_.format.blockAlign);
    std::vector<float> interleaved(std::size_t{std::min(frames, framesPerStep)} * channels);
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t step = std::min(frames - done, framesPerStep);
        const auto raw = std::span(bytes).first(std::size_t{step} * layout_.format.blockAlign);
        // Each step seeks to an absolute offset, so it does not matter where an earlier read left
        // the stream. With samples at byte 44, 4-byte frames, position 1000 and 16384 frames done,
        // it reads from 44 + 17384 * 4 = 69580.
        readAt(stream_, raw,
               layout_.dataOffset + static_cast<std::uint64_t>(framePosition_ + done) * layout_.format.blockAlign,
               path_);
        const auto samples = std::span(interleaved).first(std::size_t{step} * channels);
        WavFile::decodeSamples(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()),
                               layout_.format.sampleFormat, samples);
        if (processingFormat_.isInterleaved()) {
            std::copy(samples.begin(), samples.end(),
                      buffer.floatChannelData(0).begin() + std::size_t{done} * channels);
        } else {
            for (std::uint32_t c = 0; c < channels; ++c) {
                // Planar buffers keep each channel apart, so channel c takes every channels-th
                // sample, starting at c.
                const auto destination = buffer.floatChannelData(c).subspan(done, step);
                for (std::uint32_t f = 0; f < step; ++f) destination[f] = samples[std::size_t{f} * channels + c];
            }
        }
        done += step;
    }
    // Length and position change only after the last step succeeds. If a step throws, both keep
    // their old values, though the buffer may already hold some new samples.
    buffer.setFrameLength(frames);
    framePosition_ += frames;
}

} // namespace platform
