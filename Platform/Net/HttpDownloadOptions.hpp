#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace platform {

struct HttpDownloadOptions {
    // Bytes free at a folder; none when they cannot be told.
    using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)>;

    // Continue a partial file: ask for the bytes after those already in the destination.
    bool resume = false;
    // Called on the caller's executor after blocks are written (never on the transfer thread; one
    // call may cover several blocks): bytes in the file so far and the expected final size when
    // the server gave a length.
    std::function<void(std::uint64_t written, std::optional<std::uint64_t> expected)> onProgress;
    // Bytes the transfer leaves free on the destination's file system (0: no check). A body whose
    // announced length does not fit above them is refused before its first byte, and a transfer
    // that would eat into them stops with what it wrote kept.
    std::uint64_t keepFree = 0;
    // Where the free bytes are asked; the file system's count when empty (tests give a small disk).
    FreeSpace freeSpace;
    // For an awaited download whose task stops waiting (cancelled): remove the destination once the
    // transfer has ended, for a caller that will not continue it. Otherwise it stays as a cut
    // transfer leaves it.
    bool discardWhenAbandoned = false;
};

} // namespace platform
