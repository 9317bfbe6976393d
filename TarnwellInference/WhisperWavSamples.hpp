#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace tarnwell {

// The samples of a 16-bit PCM WAV file with the canonical 44-byte header, which is skipped
// unread: format, channels and rate are taken on trust. Nothing for a file that cannot be read
// or is no longer than the header; a trailing odd byte is ignored.
std::optional<std::vector<float>> loadWAVSamples(const std::filesystem::path& path);

} // namespace tarnwell
