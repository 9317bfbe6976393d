#pragma once

#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

namespace platform {

// SHA-256 digests, as 64 lowercase hexadecimal digits.
struct Sha256 {
    static constexpr std::size_t hexLength = 64;
    static constexpr std::size_t defaultBlockBytes = 1 << 20;

    // The digest of a file's bytes, read in blocks of `blockBytes` (at least 1). Throws std::system_error when the file
    // cannot be read; platform::CancellationError once `stop` is requested.
    // The digest of `bytes`.
    static std::string hexDigest(std::string_view bytes);
    static std::string hexDigestOfFile(const std::filesystem::path& file, std::stop_token stop = {},
                                       std::size_t blockBytes = defaultBlockBytes);
};

} // namespace platform
