/*
 * Checks the compression ratio, input bytes divided by compressed bytes, for text and for token
 * lists. The exact expectations come from calling zlib directly, so they pin the byte count as
 * well as the raw DEFLATE format.
 */
#include "Quillon/Utilities/TextUtilities.hpp"

#include <cmath>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// Raw DEFLATE size straight from zlib, as an independent reference.
std::size_t rawDeflateSize(const void* data, std::size_t size)
{
    z_stream stream{};
    // Negative window bits select a raw stream; a zlib header and checksum would enlarge the
    // divisor and lower the expected ratio.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(size + 64);
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    const auto total = stream.total_out;
    deflateEnd(&stream);
    return total;
}

} // namespace

TEST(CompressionRatio, TextFormOverUtf8Bytes)
{
    EXPECT_TRUE(std::isinf(quillon::TextUtilities::compressionRatio(std::string_view{})));
    EXPECT_FLOAT_EQ(quillon::TextUtilities::compressionRatio("abc"),
                    3.0f / static_cast<float>(rawDeflateSize("abc", 3)));
}

TEST(CompressionRatio, TokenFormCompressesFourBytesPerToken)
{
    const std::vector<std::int64_t> tokens{50364, 2425, 11, 50364, 2425, 11, 50364, 2425, 11};
    // Ids are held in 64 bits but measured in 32, so these nine tokens count as 36 bytes, not 72.
    const std::vector<std::int32_t> narrowed(tokens.begin(), tokens.end());
    const auto expected = static_cast<float>(4 * tokens.size()) /
                          static_cast<float>(rawDeflateSize(narrowed.data(), 4 * narrowed.size()));
    EXPECT_FLOAT_EQ(quillon::TextUtilities::compressionRatio(tokens), expected);
}

TEST(CompressionRatio, RepetitionScoresAboveTheRetryThreshold)
{
    const std::vector<std::int64_t> repeated(200, 2425);
    std::vector<std::int64_t> varied;
    for (std::int64_t i = 0; i < 40; ++i) {
        varied.push_back(1000 + i * 37);
    }
    EXPECT_GT(quillon::TextUtilities::compressionRatio(repeated), 2.4f);
    EXPECT_LT(quillon::TextUtilities::compressionRatio(varied), 2.4f);
    // An empty token list gives 0 while empty text gives infinity, so the two forms need separate
    // handling of empty input.
    EXPECT_EQ(quillon::TextUtilities::compressionRatio(std::vector<std::int64_t>{}), 0.0f);
}
