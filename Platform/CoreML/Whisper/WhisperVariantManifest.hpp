#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The length and SHA-256 of every file of a converted variant folder, kept in the folder, so that
// a file cut, emptied or replaced after the conversion is told apart from a whole one. Folders
// converted before the manifest existed have none; they are judged by their contents alone.
class WhisperVariantManifest {
public:
    static constexpr std::string_view fileName = "manifest.json";

    struct Entry {
        std::uintmax_t size = 0;
        std::string sha256; // lowercase hex

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // The files `paths` (relative to `folder`) as they are now. Throws std::system_error for a
    // file that cannot be read; platform::CancellationError once `stop` is requested.
    static WhisperVariantManifest measure(const std::filesystem::path& folder, const std::vector<std::string>& paths,
                                          std::stop_token stop = {});

    // The manifest of `folder`; nothing when it has none. Throws std::runtime_error for one that
    // cannot be read or does not describe files (the folder is then damaged).
    static std::optional<WhisperVariantManifest> read(const std::filesystem::path& folder);

    // Writes it into `folder`, flushed and its owner's only, replacing any earlier one. Throws
    // std::system_error.
    void write(const std::filesystem::path& folder) const;

    const std::map<std::string, Entry>& files() const { return files_; }

    // The listed files missing from `folder` or of another length: a cheap check for every start.
    std::vector<std::string> filesOfOtherLength(const std::filesystem::path& folder) const;
    // The listed files missing from `folder`, unreadable, or of another length or digest.
    // platform::CancellationError once `stop` is requested.
    std::vector<std::string> damagedFiles(const std::filesystem::path& folder, std::stop_token stop = {}) const;
    // damagedFiles, each of them then removed (with a log line) so that the folder no longer
    // counts as whole and is made again. Throws std::system_error when one cannot be removed.
    std::vector<std::string> removeDamagedFiles(const std::filesystem::path& folder, std::stop_token stop = {}) const;

private:
    std::map<std::string, Entry> files_;
};

} // namespace platform
