/*
 * Measures how repetitive a decoding is by how far zlib shrinks it. Tokens or text are viewed as
 * bytes and compressed once in memory just for the resulting size; a compressor failure becomes an
 * infinite ratio rather than an exception.
 */
#include "Quillon/Utilities/TextUtilities.hpp"

#include <cstring>
#include <limits>
#include <string>

#include <zlib.h>

#include "BrackenCore/Logging.hpp"

namespace quillon::TextUtilities {

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

// Size of the raw DEFLATE stream of `bytes`, or the zlib error text.
struct Deflated {
    std::size_t size = 0;
    std::string error;
};

Deflated rawDeflateSize(const unsigned char* bytes, std::size_t count)
{
    z_stream stream{};
    // Negative window bits select a raw stream without the zlib header and checksum, which would
    // weigh on the ratio of short inputs.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {0, "deflateInit2 failed"};
    }
    // deflateBound needs the initialized stream. With this much room a single Z_FINISH call can
    // reach Z_STREAM_END; any other status counts as failure.
    std::vector<unsigned char> output(deflateBound(&stream, static_cast<uLong>(count)) + 16);
    stream.next_in = const_cast<unsigned char*>(bytes);
    stream.avail_in = static_cast<uInt>(count);
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int status = deflate(&stream, Z_FINISH);
    const Deflated result = status == Z_STREAM_END ? Deflated{stream.total_out, {}}
                                                   : Deflated{0, stream.msg ? stream.msg : "deflate failed"};
    deflateEnd(&stream);
    return result;
}

float ratio(const unsigned char* bytes, std::size_t count)
{
    const auto deflated = rawDeflateSize(bytes, count);
    if (!deflated.error.empty()) {
        bracken::Logging::debug("Compression error: " + deflated.error);
        return infinity;
    }
    return static_cast<float>(count) / static_cast<float>(deflated.size);
}

} // namespace

float compressionRatio(const std::vector<std::int64_t>& tokens)
{
    std::vector<std::int32_t> narrowed(tokens.begin(), tokens.end());
    std::vector<unsigned char> bytes(narrowed.size() * sizeof(std::int32_t));
    // data() may be null for an empty vector, and memcpy does not accept null even for zero bytes.
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), narrowed.data(), bytes.size());
    }
    // An empty list gives 0, as even an empty raw stream occupies some bytes.
    return ratio(bytes.data(), bytes.size());
}

float compressionRatio(std::string_view text)
{
    if (text.empty()) {
        return infinity;
    }
    return ratio(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

} // namespace quillon::TextUtilities
