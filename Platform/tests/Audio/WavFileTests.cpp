/*
 * Exercises WavFile from both ends: float samples encoded as mono 16-bit PCM, and RIFF bytes
 * decoded back into samples or refused with a WavError of a given kind. The encoder tests read the
 * produced bytes directly through small little-endian helpers, so they do not lean on the decoder.
 * The decoder tests assemble their input with RiffBuilder and the format chunk functions, which
 * can also produce inconsistent files on purpose. Tests that touch the disk work inside a
 * TemporaryFolder of their own, which also lets them count the files left behind.
 */
#include "Platform/Audio/WavFile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Owns a fresh directory for one test. Removal sits in the destructor so that it also happens when
// a failed ASSERT returns from the test early.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable string. The
        // pointer it returns points into that string, and path_ takes its own copy before the
        // string goes away.
        std::string pattern = (fs::temp_directory_path() / "wavfile-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Reads four bytes, lowest first: 80 3E 00 00 gives 0x3E80, or 16000. The top byte is widened to
// unsigned before the shift, because a value of 0x80 or more would otherwise reach the sign bit of
// an int. There is no bounds check, so callers must first know that at + 3 lies inside the buffer.
std::uint32_t u32At(const Bytes& bytes, std::size_t at)
{
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::uint16_t u16At(const Bytes& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// The index counts 16-bit samples, not bytes, and assumes the plain header the encoder writes:
// with 44 header bytes, sample 2 starts at byte 48.
std::int16_t sampleAt(const Bytes& bytes, std::size_t index)
{
    return static_cast<std::int16_t>(u16At(bytes, WavFile::canonicalHeaderSize + 2 * index));
}

// Builds RIFF files chunk by chunk, so each test shows the layout it feeds the reader.
class RiffBuilder {
public:
    // The size field holds the payload length without padding, while an odd payload is followed by
    // one zero byte so that the next chunk starts at an even offset. A 5-byte payload thus records
    // size 5 but takes 4 + 4 + 5 + 1 = 14 bytes. The tag is appended as given, so it must have
    // exactly four characters.
    RiffBuilder& chunk(const std::string& tag, const Bytes& payload)
    {
        append(tag);
        u32(static_cast<std::uint32_t>(payload.size()));
        body_.insert(body_.end(), payload.begin(), payload.end());
        if (payload.size() % 2 == 1) body_.push_back(0);
        return *this;
    }
    // The RIFF size counts the WAVE tag and the chunks but not the eight bytes before them. A
    // 16-byte format and 4 bytes of data give 4 + 24 + 12 = 40 in a file of 48 bytes.
    Bytes build() const { return buildWithRiffSize(static_cast<std::uint32_t>(4 + body_.size())); }
    // Writes the given size unchecked and still emits the whole body, so a test can make the
    // header disagree with the real length.
    Bytes buildWithRiffSize(std::uint32_t riffSize) const
    {
        Bytes out = {'R', 'I', 'F', 'F'};
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(riffSize >> shift));
        out.insert(out.end(), {'W', 'A', 'V', 'E'});
        out.insert(out.end(), body_.begin(), body_.end());
        return out;
    }

private:
    void append(const std::string& tag) { body_.insert(body_.end(), tag.begin(), tag.end()); }
    void u32(std::uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8) body_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    Bytes body_;
};

void put16(Bytes& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Produces the 16-byte basic format payload. A blockAlign of 0 means "work it out": stereo at 24
// bits gives 2 * 24 / 8 = 6, and a rate of 44100 then gives 264600 bytes per second. Pass another
// value to write a frame size that contradicts the channels and bits.
Bytes formatChunk(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                  std::uint16_t blockAlign = 0)
{
    if (blockAlign == 0) blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    Bytes out;
    put16(out, tag);
    put16(out, channels);
    put32(out, rate);
    put32(out, rate * blockAlign);
    put16(out, blockAlign);
    put16(out, bits);
    return out;
}

// Tag 0xFFFE tells the reader to take the real format from the first two bytes of the GUID. The 22
// announced by cbSize covers what follows it: 2 + 4 + 16 bytes, for a payload of 40 in total. The
// channel mask stays the same for one channel as for two.
Bytes extensibleFormatChunk(std::uint16_t subformat, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
{
    Bytes out = formatChunk(0xFFFE, channels, rate, bits);
    put16(out, 22);        // cbSize
    put16(out, bits);      // valid bits
    put32(out, 0x3);       // channel mask: front left and right
    put16(out, subformat); // GUID: format tag, then the standard tail
    out.insert(out.end(), {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    return out;
}

// Three samples take 6 bytes after the 44-byte header, hence 50 in total and a RIFF size of 50 - 8
// = 42. The length is asserted first because the reads that follow do not check their offsets.
TEST(WavFileTest, EncodesTheCanonicalHeader)
{
    const std::vector<float> samples = {0.0f, 0.5f, -0.5f};
    const Bytes wav = WavFile::encodePcm16Mono(samples, 16000);
    ASSERT_EQ(wav.size(), 50u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(u32At(wav, 4), 42u);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32At(wav, 16), 16u);
    EXPECT_EQ(u16At(wav, 20), 1u);
    EXPECT_EQ(u16At(wav, 22), 1u);
    EXPECT_EQ(u32At(wav, 24), 16000u);
    EXPECT_EQ(u32At(wav, 28), 32000u);
    EXPECT_EQ(u16At(wav, 32), 2u);
    EXPECT_EQ(u16At(wav, 34), 16u);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(u32At(wav, 40), 6u);

    // No samples still yield a complete header, with a data size of 0 and a RIFF size of 36.
    const Bytes empty = WavFile::encodePcm16Mono({}, 16000);
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(u32At(empty, 4), 36u);
    EXPECT_EQ(u32At(empty, 40), 0u);
}

// The expected values follow from clamping to -1..1, scaling by 32767 and dropping the fraction:
// 0.5 becomes 16383.5 and then 16383, and 0.99999 becomes 32766.67 and then 32766. The scale is
// symmetric, so -1 gives -32767 rather than -32768. NaN is pinned to the positive limit, so that
// it has a defined result.
TEST(WavFileTest, ConvertsSamplesByTruncatingTowardZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<float, std::int16_t>> cases = {
        {1.0f, 32767},   {2.0f, 32767},     {-1.0f, -32767}, {-3.0f, -32767}, {0.5f, 16383},
        {-0.5f, -16383}, {0.00001f, 0},     {-0.00001f, 0},  {nan, 32767},    {inf, 32767},
        {-inf, -32767},  {0.99999f, 32766}, {0.0f, 0},
    };
    std::vector<float> samples;
    for (const auto& [in, out] : cases) samples.push_back(in);
    const Bytes wav = WavFile::encodePcm16Mono(samples, 16000);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(sampleAt(wav, i), cases[i].second) << "input " << cases[i].first;
    }
}

// The header stores rate * 2 in 32 bits. 0x7FFFFFFF doubles to 0xFFFFFFFE, which still fits, while
// 0x80000000 doubles to exactly 2^32. The check applies even when there are no samples.
TEST(WavFileTest, RefusesSampleRatesThatOverflowTheByteRate)
{
    EXPECT_NO_THROW(WavFile::encodePcm16Mono({}, 0x7FFFFFFF));
    try {
        WavFile::encodePcm16Mono({}, 0x80000000u);
        FAIL() << "expected an error";
    } catch (const WavError& error) {
        EXPECT_EQ(error.kind(), WavError::Case::tooLarge);
    }
}

TEST(WavFileTest, RoundTripsThroughAFileOnDisk)
{
    TemporaryFolder folder;
    std::vector<float> samples;
    for (int i = 0; i < 16000; ++i) samples.push_back(0.8f * std::sin(static_cast<float>(i) * 0.05f));
    const fs::path path = folder.path() / "take.wav";
    const Bytes wav = WavFile::encodePcm16Mono(samples, 16000);
    WavFile::writeAtomically(path, wav);

    EXPECT_EQ(fs::file_size(path), wav.size());
    const WavAudio audio = WavFile::read(path);
    EXPECT_EQ(audio.sampleRate, 16000u);
    EXPECT_EQ(audio.channelCount, 1u);
    EXPECT_EQ(audio.sampleFormat, WavSampleFormat::pcm16);
    ASSERT_EQ(audio.frameCount(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Encoding scales by 32767 and truncates, decoding divides by 32768, so the result can be
        // off by more than one step but by less than two. For 0.8 the encoder stores 26213, while
        // 0.8 * 32768 is 26214.4, a gap of 1.4 steps.
        ASSERT_NEAR(audio.samples[i], samples[i], 2.0f / 32768) << i;
        // Exact comparison is valid here: a 16-bit integer fits a float, and dividing by a power
        // of two loses nothing.
        ASSERT_EQ(audio.samples[i], static_cast<float>(sampleAt(wav, i)) / 32768.0f) << i;
    }
}

// Six values interleaved over two channels make three frames. The odd LIST chunk before the data
// makes the reader step over the pad byte; without that it would look for the data tag one byte
// too early.
TEST(WavFileTest, DecodesStereo24BitPcmAndSkipsUnknownChunks)
{
    Bytes data;
    for (std::int32_t value : {0x7FFFFF, -0x800000, 0x000001, -1, 0x400000, 0}) {
        data.push_back(static_cast<std::uint8_t>(value));
        data.push_back(static_cast<std::uint8_t>(value >> 8));
        data.push_back(static_cast<std::uint8_t>(value >> 16));
    }
    const Bytes wav = RiffBuilder()
                          .chunk("fmt ", formatChunk(1, 2, 44100, 24))
                          .chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'x'}) // odd size, padded
                          .chunk("data", data)
                          .build();
    const WavAudio audio = WavFile::decode(wav);
    EXPECT_EQ(audio.sampleRate, 44100u);
    EXPECT_EQ(audio.channelCount, 2u);
    EXPECT_EQ(audio.sampleFormat, WavSampleFormat::pcm24);
    EXPECT_EQ(audio.frameCount(), 3u);
    // One 24-bit step is 1 / 2^23. So 0x7FFFFF decodes to one step below 1, -0x800000 to exactly
    // -1, and 0x400000 to 0.5.
    const float step = 1.0f / 8388608.0f;
    EXPECT_EQ(audio.samples, (std::vector<float>{1.0f - step, -1.0f, step, -step, 0.5f, 0.0f}));
}

// The float bits are copied unchanged into the file, and -1.5 must come back as it is: float input
// is not clamped to -1..1. In the PCM half, 0x4000 is 16384 / 32768 = 0.5 and 0x8000 is the lowest
// 16-bit value, -1.
TEST(WavFileTest, DecodesExtensibleFloatAndPcm)
{
    Bytes floats;
    for (float value : {0.25f, -1.5f, 0.0f, 1.0f}) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        put32(floats, bits);
    }
    const WavAudio audio = WavFile::decode(
        RiffBuilder().chunk("fmt ", extensibleFormatChunk(3, 2, 48000, 32)).chunk("data", floats).build());
    EXPECT_EQ(audio.sampleFormat, WavSampleFormat::float32);
    EXPECT_EQ(audio.channelCount, 2u);
    EXPECT_EQ(audio.sampleRate, 48000u);
    EXPECT_EQ(audio.samples, (std::vector<float>{0.25f, -1.5f, 0.0f, 1.0f}));

    Bytes pcm;
    put16(pcm, 0x4000);
    put16(pcm, 0x8000);
    const WavAudio pcmAudio =
        WavFile::decode(RiffBuilder().chunk("fmt ", extensibleFormatChunk(1, 1, 8000, 16)).chunk("data", pcm).build());
    EXPECT_EQ(pcmAudio.samples, (std::vector<float>{0.5f, -1.0f}));
}

struct MalformedCase {
    std::string name;
    Bytes bytes;
    WavError::Case expected;
};

TEST(WavFileTest, RejectsMalformedFilesWithAClearError)
{
    const Bytes fmt16 = formatChunk(1, 1, 16000, 16);
    const Bytes twoSamples = {1, 0, 2, 0};
    const Bytes valid = RiffBuilder().chunk("fmt ", fmt16).chunk("data", twoSamples).build();
    // In the valid file the 12-byte RIFF header and the 24-byte format chunk put the data tag at
    // byte 36 and its size at byte 40. Changing that one byte turns the size from 4 into 255.
    Bytes chunkPastEnd = valid;
    chunkPastEnd[40] = 0xFF; // data size far beyond the file
    Bytes rifx = valid;
    rifx[3] = 'X';
    // Fourteen bytes end just before the bits-per-sample field.
    Bytes shortFormat(fmt16.begin(), fmt16.begin() + 14);
    // The subformat still says PCM and only the last GUID byte differs, so this is refused only if
    // the tail of the GUID is compared as well as the tag.
    Bytes badGuid = extensibleFormatChunk(1, 1, 16000, 16);
    badGuid.back() = 0x00;

    // The expected kind depends on where decoding stops. A RIFF size of 0 does not even cover the
    // WAVE tag, so the file is no WAVE at all; a size of 4 covers just the tag, so the chunks
    // after it do not count and the format is missing. The case without channels passes a block
    // align of 2, since the computed one would be 0 too. In the mismatch case stereo at 16 bits
    // needs 4 but the chunk says 2. Three data bytes cannot be split into 2-byte frames.
    const std::vector<MalformedCase> cases = {
        {"empty", {}, WavError::Case::notRiffWave},
        {"RIFX", rifx, WavError::Case::notRiffWave},
        {"riff size beyond the file",
         RiffBuilder().chunk("fmt ", fmt16).chunk("data", twoSamples).buildWithRiffSize(1000),
         WavError::Case::truncated},
        {"chunk past the end", chunkPastEnd, WavError::Case::truncated},
        {"riff size too small", RiffBuilder().buildWithRiffSize(0), WavError::Case::notRiffWave},
        {"riff size cuts the chunks", RiffBuilder().chunk("fmt ", fmt16).chunk("data", twoSamples).buildWithRiffSize(4),
         WavError::Case::missingFormat},
        {"no format", RiffBuilder().chunk("data", twoSamples).build(), WavError::Case::missingFormat},
        {"short format", RiffBuilder().chunk("fmt ", shortFormat).chunk("data", twoSamples).build(),
         WavError::Case::missingFormat},
        {"no data", RiffBuilder().chunk("fmt ", fmt16).build(), WavError::Case::missingData},
        {"8-bit", RiffBuilder().chunk("fmt ", formatChunk(1, 1, 16000, 8)).chunk("data", twoSamples).build(),
         WavError::Case::unsupportedFormat},
        {"A-law", RiffBuilder().chunk("fmt ", formatChunk(6, 1, 16000, 16)).chunk("data", twoSamples).build(),
         WavError::Case::unsupportedFormat},
        {"64-bit float", RiffBuilder().chunk("fmt ", formatChunk(3, 1, 16000, 64)).chunk("data", Bytes(8)).build(),
         WavError::Case::unsupportedFormat},
        {"unknown GUID", RiffBuilder().chunk("fmt ", badGuid).chunk("data", twoSamples).build(),
         WavError::Case::unsupportedFormat},
        {"no channels", RiffBuilder().chunk("fmt ", formatChunk(1, 0, 16000, 16, 2)).chunk("data", twoSamples).build(),
         WavError::Case::unsupportedFormat},
        {"zero rate", RiffBuilder().chunk("fmt ", formatChunk(1, 1, 0, 16)).chunk("data", twoSamples).build(),
         WavError::Case::unsupportedFormat},
        {"block align mismatch",
         RiffBuilder().chunk("fmt ", formatChunk(1, 2, 16000, 16, 2)).chunk("data", twoSamples).build(),
         WavError::Case::unsupportedFormat},
        {"partial frame", RiffBuilder().chunk("fmt ", fmt16).chunk("data", Bytes{1, 0, 2}).build(),
         WavError::Case::malformedData},
    };
    // A case that decodes is recorded without leaving the loop, so one run reports every wrong
    // entry by name.
    for (const auto& c : cases) {
        try {
            WavFile::decode(c.bytes);
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const WavError& error) {
            EXPECT_EQ(error.kind(), c.expected) << c.name << ": " << error.what();
            EXPECT_STRNE(error.what(), "") << c.name;
        }
    }
}

// Every prefix and many corruptions of a valid file either decode or throw WavError; the address
// sanitizer turns any read out of bounds into a failure.
TEST(WavFileTest, NeverReadsOutOfBoundsOnDamagedInput)
{
    // The file is 140 bytes long: 12 of header, 48 of format, 12 for the padded junk chunk and 68
    // of data holding ten 6-byte frames.
    const Bytes valid = RiffBuilder()
                            .chunk("fmt ", extensibleFormatChunk(1, 2, 22050, 24))
                            .chunk("junk", Bytes{1, 2, 3})
                            .chunk("data", Bytes(60, 0x11))
                            .build();
    for (std::size_t length = 0; length < valid.size(); ++length) {
        Bytes prefix(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_THROW(WavFile::decode(prefix), WavError) << length; // the RIFF size says more
    }
    // The true RIFF size is 132, so this sweep covers sizes that cut chunks short, the right one,
    // and a few beyond the end. Either outcome is accepted, but an exception of another type would
    // escape and fail the test.
    for (std::uint32_t riffSize = 0; riffSize < valid.size(); ++riffSize) {
        Bytes resized = valid;
        for (int i = 0; i < 4; ++i) resized[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
        try {
            WavFile::decode(resized);
        } catch (const WavError&) {
        }
    }
    // The fixed seed gives the same damage on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        Bytes damaged = valid;
        for (int flips = 0; flips < 3; ++flips)
            damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
        // The + 1 lets the new length be anything from 0 up to the full size, so some rounds keep
        // their whole length.
        damaged.resize(random() % (damaged.size() + 1));
        try {
            WavFile::decode(damaged);
        } catch (const WavError&) {
        }
    }
}

TEST(WavFileTest, ReadingAMissingFileIsUnreadable)
{
    TemporaryFolder folder;
    try {
        WavFile::read(folder.path() / "absent.wav");
        FAIL() << "expected an error";
    } catch (const WavError& error) {
        EXPECT_EQ(error.kind(), WavError::Case::unreadable);
    }
}

// The first file has 244 bytes and the second 64, so leftovers of the first would show in the byte
// comparison. The single directory entry proves that no helper file stays beside the target.
TEST(WavFileTest, AtomicWriteReplacesWholeFilesAndLeavesNoTemporaries)
{
    TemporaryFolder folder;
    const fs::path path = folder.path() / "a.wav";
    WavFile::writeAtomically(path, WavFile::encodePcm16Mono(std::vector<float>(100, 0.1f), 16000));
    const Bytes second = WavFile::encodePcm16Mono(std::vector<float>(10, -0.1f), 16000);
    WavFile::writeAtomically(path, second);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), second);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(WavFileTest, FailedAtomicWriteLeavesTheTargetAndNoTemporary)
{
    TemporaryFolder folder;
    const fs::path occupied = folder.path() / "occupied.wav";
    fs::create_directory(occupied); // renaming a file over a directory fails
    // Makes the target a directory with content, whose survival is checked below as proof that the
    // failed write left it alone.
    fs::create_directory(occupied / "inside");
    try {
        WavFile::writeAtomically(occupied, WavFile::encodePcm16Mono({}, 16000));
        FAIL() << "expected an error";
    } catch (const WavError& error) {
        EXPECT_EQ(error.kind(), WavError::Case::writeFailed);
        EXPECT_NE(std::string(error.what()).find("occupied.wav"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_directory(occupied / "inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

    // A missing parent folder is an error too; it is not created on demand.
    EXPECT_THROW(WavFile::writeAtomically(folder.path() / "missing" / "x.wav", Bytes{1}), WavError);
}

} // namespace
} // namespace platform
