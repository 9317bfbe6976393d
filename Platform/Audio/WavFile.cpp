/*
 * Turns RIFF/WAVE bytes into float samples, and float samples into 16-bit mono WAV bytes. decode
 * finds the chunks as views into the caller's buffer, then checks the format, and only then
 * converts samples, so the later steps can rely on a non-zero frame size. decodeFormat and
 * decodeSamples run the same checks and conversion for callers that hold the chunks separately.
 * Integers are assembled and emitted byte by byte, low byte first, so the host's byte order plays
 * no part in them.
 */
#include "Platform/Audio/WavFile.hpp"

#include "Platform/Foundation/AtomicFile.hpp"
#include "Platform/Foundation/Paths.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::WavFile {
namespace {

constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
// Says only that the real encoding is in the sub-format GUID; parseFormat replaces it with the tag
// found there.
constexpr std::uint16_t formatExtensible = 0xFFFE;
// The 14 bytes that follow the format tag in every standard KSDATAFORMAT_SUBTYPE GUID.
constexpr std::array<std::uint8_t, 14> subtypeGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Low byte first: 0x80 0x3E reads as 0x3E80, which is 16000. Span indexing is unchecked, so the
// caller must know that both bytes exist.
std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    // Each byte is widened to unsigned before its shift; as an int, a high byte of 0x80 or more
    // would be shifted into the sign bit.
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Compares exactly four bytes, so the tag must have four characters ("fmt " with its space) and
// the caller must have checked that four bytes remain at the offset.
bool hasTag(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view tag)
{
    return std::memcmp(bytes.data() + at, tag.data(), 4) == 0;
}

struct Format {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
};

Format parseFormat(std::span<const std::uint8_t> chunk)
{
    if (chunk.size() < 16) {
        throw WavError(WavError::Case::missingFormat, "WAV format chunk is shorter than 16 bytes");
    }
    // Bytes 8 to 11, the average byte rate, are not read: the rate and block alignment already
    // determine it.
    Format format{
        .tag = readU16(chunk, 0),
        .channels = readU16(chunk, 2),
        .sampleRate = readU32(chunk, 4),
        .blockAlign = readU16(chunk, 12),
        .bitsPerSample = readU16(chunk, 14),
    };
    if (format.tag == formatExtensible) {
        // 40 is the 16 basic bytes, a 2-byte extension size and the 22-byte extension. The GUID
        // fills bytes 24 to 39: two bytes of format tag, then the fixed 14-byte tail compared from
        // offset 26.
        if (chunk.size() < 40 || readU16(chunk, 16) < 22) {
            throw WavError(WavError::Case::missingFormat, "WAV extensible format chunk is too short");
        }
        if (!std::equal(subtypeGuidTail.begin(), subtypeGuidTail.end(), chunk.begin() + 26)) {
            throw WavError(WavError::Case::unsupportedFormat, "WAV extensible format has an unknown sub-format");
        }
        // From here on an extensible file looks like a plain one, so the later checks need no case
        // for it.
        format.tag = readU16(chunk, 24);
    }
    return format;
}

// Expects the tag already resolved by parseFormat. Once it returns, the bit depth is 16, 24 or 32,
// which makes the division by 8 in validateLayout exact.
WavSampleFormat sampleFormatOf(const Format& format)
{
    if (format.tag == formatPcm && format.bitsPerSample == 16) return WavSampleFormat::pcm16;
    if (format.tag == formatPcm && format.bitsPerSample == 24) return WavSampleFormat::pcm24;
    if (format.tag == formatFloat && format.bitsPerSample == 32) return WavSampleFormat::float32;
    throw WavError(WavError::Case::unsupportedFormat, "unsupported WAV encoding: format " + std::to_string(format.tag) +
                                                          " with " + std::to_string(format.bitsPerSample) +
                                                          " bits per sample");
}

void validateLayout(const Format& format)
{
    if (format.channels == 0) {
        throw WavError(WavError::Case::unsupportedFormat, "WAV format declares no channels");
    }
    if (format.sampleRate == 0) {
        throw WavError(WavError::Case::unsupportedFormat, "WAV format declares a sample rate of 0");
    }
    // Samples must be tightly packed, because decoding steps by the sample width alone. Stereo
    // 24-bit needs 2 * 3 = 6 bytes per frame; 24-bit samples kept in 4-byte slots give 8 and are
    // rejected.
    if (format.blockAlign != format.channels * (format.bitsPerSample / 8)) {
        throw WavError(WavError::Case::unsupportedFormat, "WAV block alignment " + std::to_string(format.blockAlign) +
                                                              " does not match " + std::to_string(format.channels) +
                                                              " channels of " + std::to_string(format.bitsPerSample) +
                                                              " bits");
    }
}

float decodeSample(std::span<const std::uint8_t> data, std::size_t at, WavSampleFormat format)
{
    switch (format) {
    case WavSampleFormat::pcm16:
        // The signed cast restores the sign: bytes 0x00 0x80 read as 0x8000, become -32768 and
        // give -1.0.
        return static_cast<float>(static_cast<std::int16_t>(readU16(data, at))) / 32768.0f;
    case WavSampleFormat::pcm24: {
        // Place the 24 bits at the top of a 32-bit word so the sign extends, then shift back.
        const auto raw = static_cast<std::int32_t>((static_cast<std::uint32_t>(data[at]) << 8) |
                                                   (static_cast<std::uint32_t>(data[at + 1]) << 16) |
                                                   (static_cast<std::uint32_t>(data[at + 2]) << 24));
        // Bytes 0xFF 0xFF 0xFF give a raw value of -256, which shifts back to -1 and scales to
        // -1/8388608.
        return static_cast<float>(raw >> 8) / 8388608.0f;
    }
    case WavSampleFormat::float32: {
        const std::uint32_t bits = readU32(data, at);
        float value = 0;
        // Copies the bit pattern instead of converting the number, so NaN and values outside [-1,
        // 1] come through as stored.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    }
    return 0;
}

// Views into the caller's bytes, valid only while that buffer lives. An absent chunk is nullopt,
// which differs from a data chunk of zero length: that one decodes to no samples.
struct Chunks {
    std::optional<std::span<const std::uint8_t>> format;
    std::optional<std::span<const std::uint8_t>> data;
};

Chunks findChunks(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 12 || !hasTag(bytes, 0, "RIFF") || !hasTag(bytes, 8, "WAVE")) {
        throw WavError(WavError::Case::notRiffWave, "not a RIFF/WAVE file");
    }
    // Widened to 64 bits because a size field of 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits and
    // pass the length check.
    const std::uint64_t riffEnd = 8 + static_cast<std::uint64_t>(readU32(bytes, 4));
    if (riffEnd > bytes.size()) {
        throw WavError(WavError::Case::truncated, "WAV file is shorter than its RIFF header says (" +
                                                      std::to_string(bytes.size()) + " of " + std::to_string(riffEnd) +
                                                      " bytes)");
    }
    // Keeps the end at or beyond the first chunk offset, 12; otherwise the unsigned end - at below
    // would wrap to a huge value.
    if (riffEnd < 12) {
        throw WavError(WavError::Case::notRiffWave,
                       "WAV RIFF size " + std::to_string(riffEnd - 8) + " is too small to hold the WAVE tag");
    }
    const auto end = static_cast<std::size_t>(riffEnd);
    Chunks chunks;
    std::size_t at = 12;
    // A chunk header takes 8 bytes; a shorter remainder is ignored, as are bytes after the RIFF
    // end.
    while (end - at >= 8) {
        const std::size_t size = readU32(bytes, at + 4);
        // Subtracts from the remaining length rather than adding to the offset, so a huge size
        // cannot overflow the comparison.
        if (size > end - at - 8) {
            throw WavError(WavError::Case::truncated, "WAV chunk \"" +
                                                          std::string(reinterpret_cast<const char*>(&bytes[at]), 4) +
                                                          "\" runs past the end of the file");
        }
        const std::span<const std::uint8_t> payload = bytes.subspan(at + 8, size);
        // The first chunk of each kind wins; later duplicates are skipped like unknown chunks.
        if (hasTag(bytes, at, "fmt ") && !chunks.format) chunks.format = payload;
        if (hasTag(bytes, at, "data") && !chunks.data) chunks.data = payload;
        // Chunks are padded to an even size; the pad byte of the last chunk may be missing.
        at += 8 + size + (size & 1);
        // With the final pad byte missing, the offset lands one past the end, and the loop
        // condition would wrap. A last chunk of 3 bytes advances by 12 where only 11 remain.
        if (at > end) break;
    }
    return chunks;
}

void appendU16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

void appendTag(std::vector<std::uint8_t>& out, std::string_view tag)
{
    out.insert(out.end(), tag.begin(), tag.end());
}

std::int16_t toPcm16(float sample)
{
    // The negated comparison is what catches NaN, for which every ordering test is false;
    // converting NaN to an integer would be undefined.
    if (!(sample < 1.0f)) return 32767; // also NaN
    // The cast truncates toward zero: 0.5 gives 16383.5 and is stored as 16383, while -2 is
    // clamped and stored as -32767.
    return static_cast<std::int16_t>(std::max(sample, -1.0f) * 32767.0f);
}

} // namespace

WavAudio decode(std::span<const std::uint8_t> bytes)
{
    const Chunks chunks = findChunks(bytes);
    if (!chunks.format) throw WavError(WavError::Case::missingFormat, "WAV file has no format chunk");
    if (!chunks.data) throw WavError(WavError::Case::missingData, "WAV file has no data chunk");
    const Format format = parseFormat(*chunks.format);
    const WavSampleFormat sampleFormat = sampleFormatOf(format);
    // Must precede the modulo below: it rejects zero channels and a mismatched block alignment, so
    // the divisor cannot be zero.
    validateLayout(format);
    const std::span<const std::uint8_t> data = *chunks.data;
    if (data.size() % format.blockAlign != 0) {
        throw WavError(WavError::Case::malformedData, "WAV data size " + std::to_string(data.size()) +
                                                          " is not a whole number of " +
                                                          std::to_string(format.blockAlign) + "-byte frames");
    }
    const std::size_t bytesPerSample = format.bitsPerSample / 8;
    WavAudio audio{
        .sampleRate = format.sampleRate,
        .channelCount = format.channels,
        .sampleFormat = sampleFormat,
        .samples = {},
    };
    audio.samples.reserve(data.size() / bytesPerSample);
    // The data is a whole number of frames and a frame a whole number of samples, so the last step
    // ends exactly at the end of the data.
    for (std::size_t at = 0; at < data.size(); at += bytesPerSample) {
        audio.samples.push_back(decodeSample(data, at, sampleFormat));
    }
    return audio;
}

WavFormat decodeFormat(std::span<const std::uint8_t> formatChunk)
{
    const Format format = parseFormat(formatChunk);
    const WavSampleFormat sampleFormat = sampleFormatOf(format);
    validateLayout(format);
    return {.sampleRate = format.sampleRate,
            .channelCount = format.channels,
            .sampleFormat = sampleFormat,
            .blockAlign = format.blockAlign};
}

void decodeSamples(std::span<const std::uint8_t> data, WavSampleFormat format, std::span<float> destination)
{
    const std::size_t bytesPerSample = format == WavSampleFormat::pcm16 ? 2 : format == WavSampleFormat::pcm24 ? 3 : 4;
    // Counts whole samples by division, so the requested size is never multiplied and cannot
    // overflow. Seven bytes of pcm16 hold three samples; the odd byte and any surplus samples are
    // ignored.
    if (data.size() / bytesPerSample < destination.size()) {
        throw WavError(WavError::Case::malformedData, "WAV data holds fewer samples than requested");
    }
    for (std::size_t i = 0; i < destination.size(); ++i)
        destination[i] = decodeSample(data, i * bytesPerSample, format);
}

WavAudio read(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) throw WavError(WavError::Case::unreadable, "could not open " + path.string());
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) throw WavError(WavError::Case::unreadable, "could not read " + path.string());
    // Decoding copies the samples out, so the file's bytes can go when this returns.
    return decode(bytes);
}

std::vector<std::uint8_t> encodePcm16Mono(std::span<const float> samples, std::uint32_t sampleRate)
{
    // 36 is the part of the 44-byte header that the RIFF size counts, all but its first 8 bytes.
    // At the limit of 2147483629 samples the data takes 4294967258 bytes and the RIFF size is
    // 4294967294, which still fits.
    constexpr std::uint64_t maxDataSize = std::numeric_limits<std::uint32_t>::max() - 36;
    if (samples.size() > maxDataSize / 2 || sampleRate > std::numeric_limits<std::uint32_t>::max() / 2) {
        throw WavError(WavError::Case::tooLarge, "audio does not fit a WAV header: " + std::to_string(samples.size()) +
                                                     " samples at " + std::to_string(sampleRate) + " Hz");
    }
    const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out;
    out.reserve(canonicalHeaderSize + dataSize);
    appendTag(out, "RIFF");
    // For 16000 samples the data is 32000 bytes and this field 32036. The data size is always
    // even, so no pad byte is needed.
    appendU32(out, 36 + dataSize);
    appendTag(out, "WAVE");
    appendTag(out, "fmt ");
    appendU32(out, 16);
    appendU16(out, formatPcm);
    appendU16(out, 1);
    appendU32(out, sampleRate);
    // Bytes per second: one channel of 2 bytes per sample. The sample rate limit above keeps this
    // product within 32 bits.
    appendU32(out, sampleRate * 2);
    appendU16(out, 2);
    appendU16(out, 16);
    appendTag(out, "data");
    appendU32(out, dataSize);
    // The unsigned cast keeps the two's complement bits, so -1 is written as 0xFF 0xFF.
    for (float sample : samples) appendU16(out, static_cast<std::uint16_t>(toPcm16(sample)));
    return out;
}

void writeAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    try {
        AtomicFile::write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                          Paths::privateFilePermissions);
    } catch (const std::system_error& error) {
        // Rethrown as WavError so that callers handle one error type for file failures.
        throw WavError(WavError::Case::writeFailed, std::string("could not write ") + error.what());
    }
}

} // namespace platform::WavFile
