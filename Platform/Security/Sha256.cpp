/*
 * Computes SHA-256 digests of files and of bytes in memory as lowercase hexadecimal text. Both
 * entry points start a context, feed it input in order and finish it once; the file path reads
 * block by block, so memory use stays at one block whatever the file's size.
 */
#include "Platform/Security/Sha256.hpp"

#include "Platform/Runtime/CancellationError.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

namespace platform {
namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FileCloser {
    // unique_ptr skips its deleter for null, so a failed open never reaches fclose.
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

DigestContext startDigest()
{
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
    return context;
}

std::string finishDigest(EVP_MD_CTX* context)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest.data(), &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    // High nibble first: byte 0xA7 becomes "a7", and SHA-256's 32 bytes give 64 digits.
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0F];
    }
    return text;
}

[[noreturn]] void fail(const std::filesystem::path& file, int error)
{
    throw std::system_error(error, std::generic_category(), file.string());
}

} // namespace

std::string Sha256::hexDigestOfFile(const std::filesystem::path& file, std::stop_token stop, std::size_t blockBytes)
{
    const std::unique_ptr<std::FILE, FileCloser> input(std::fopen(file.c_str(), "rb"));
    if (!input) {
        fail(file, errno);
    }
    const auto context = startDigest();
    // A zero-sized block would make fread return 0 at once, giving the digest of empty input for
    // any file.
    std::vector<unsigned char> block(std::max<std::size_t>(blockBytes, 1));
    while (const auto count = std::fread(block.data(), 1, block.size(), input.get())) {
        // Checked after each non-empty read, so an empty file finishes even when stop was
        // requested.
        throwIfStopRequested(stop);
        EVP_DigestUpdate(context.get(), block.data(), count);
    }
    // fread returns 0 both at the end and on error; only ferror tells a partial read from a
    // complete one.
    if (std::ferror(input.get())) {
        fail(file, EIO);
    }
    return finishDigest(context.get());
}

std::string Sha256::hexDigest(std::string_view bytes)
{
    const auto context = startDigest();
    EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
    return finishDigest(context.get());
}

} // namespace platform
