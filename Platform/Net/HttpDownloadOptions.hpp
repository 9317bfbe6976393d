#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

struct HttpDownloadOptions {
    // Continue a partial file: ask for the bytes after those already in the destination.
    bool resume = false;
    // Called on the transfer's thread after each block written: bytes in the file so far and the
    // expected final size when the server gave a length.
    std::function<void(std::uint64_t written, std::optional<std::uint64_t> expected)> onProgress;
};

} // namespace platform
