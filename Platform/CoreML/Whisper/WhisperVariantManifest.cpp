/*
 * Records the size and SHA-256 of a folder's files and later tells which of them no longer match.
 * measure() and write() produce the manifest, and read() loads it under a size limit and refuses
 * malformed content. The checks then come in two strengths: filesOfOtherLength() compares sizes
 * only, while damagedFiles() also hashes the content. removeDamagedFiles() deletes what the
 * stronger check reports.
 */
#include "Platform/CoreML/Whisper/WhisperVariantManifest.hpp"

#include "Platform/Foundation/AtomicFile.hpp"
#include "Platform/Foundation/BoundedJson.hpp"
#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Security/Sha256.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <system_error>

namespace platform {
namespace {

// A manifest lists a handful of files: a few hundred bytes each.
constexpr std::size_t maximumManifestBytes = 64 * 1024;

bool hasLength(const std::filesystem::path& file, std::uintmax_t size)
{
    std::error_code error;
    // The operands run left to right, so the final test sees an error from file_size. That call
    // returns the largest uintmax_t on failure, which a recorded size could otherwise equal.
    return std::filesystem::is_regular_file(file, error) && std::filesystem::file_size(file, error) == size && !error;
}

// Listed paths are joined to the folder and may be deleted, so they must not lead out of it.
// Joining an absolute path would discard the folder, and any ".." component is refused, even in
// "a/../b"; a name such as "a..b" passes.
bool isListablePath(const std::string& path)
{
    const std::filesystem::path relative(path);
    if (path.empty() || relative.is_absolute()) return false;
    for (const auto& component : relative) {
        if (component == "..") return false;
    }
    return true;
}

} // namespace

WhisperVariantManifest WhisperVariantManifest::measure(const std::filesystem::path& folder,
                                                       const std::vector<std::string>& paths, std::stop_token stop)
{
    WhisperVariantManifest manifest;
    for (const auto& path : paths) {
        const auto file = folder / path;
        manifest.files_[path] =
            Entry{.size = std::filesystem::file_size(file), .sha256 = Sha256::hexDigestOfFile(file, stop)};
    }
    return manifest;
}

std::optional<WhisperVariantManifest> WhisperVariantManifest::read(const std::filesystem::path& folder)
{
    const auto file = folder / fileName;
    std::error_code error;
    // Only a definite absence counts as having no manifest. If the existence test itself fails,
    // reading goes ahead.
    if (!std::filesystem::exists(file, error) && !error) return std::nullopt;
    const auto json = readJsonFile(file, JsonLimits{.maximumBytes = maximumManifestBytes});
    WhisperVariantManifest manifest;
    try {
        for (const auto& [path, entry] : json.at("files").items()) {
            auto sha256 = entry.at("sha256").get<std::string>();
            // Only the digest's length is checked here; wrong characters in it would show up later
            // as a mismatch in damagedFiles().
            if (!isListablePath(path) || sha256.size() != Sha256::hexLength) {
                throw std::runtime_error(file.string() + ": \"" + path + "\" is not a file of the folder");
            }
            manifest.files_[path] = Entry{.size = entry.at("size").get<std::uintmax_t>(), .sha256 = std::move(sha256)};
        }
    } catch (const nlohmann::json::exception& failure) {
        // JSON exceptions do not derive from std::runtime_error, so they are converted to keep the
        // declared contract and to name the file.
        throw std::runtime_error(file.string() + ": " + failure.what());
    }
    // An empty list would make every later check report no damage, so it is refused.
    if (manifest.files_.empty()) throw std::runtime_error(file.string() + ": lists no files");
    return manifest;
}

void WhisperVariantManifest::write(const std::filesystem::path& folder) const
{
    // Starting from an object makes an empty list come out as {} rather than null.
    nlohmann::json listed = nlohmann::json::object();
    for (const auto& [path, entry] : files_) listed[path] = {{"size", entry.size}, {"sha256", entry.sha256}};
    const nlohmann::json document{{"formatVersion", 1}, {"files", listed}};
    AtomicFile::write(folder / fileName, document.dump(2) + "\n", Paths::privateFilePermissions);
}

std::vector<std::string> WhisperVariantManifest::filesOfOtherLength(const std::filesystem::path& folder) const
{
    std::vector<std::string> wrong;
    for (const auto& [path, entry] : files_) {
        if (!hasLength(folder / path, entry.size)) wrong.push_back(path);
    }
    return wrong;
}

std::vector<std::string> WhisperVariantManifest::damagedFiles(const std::filesystem::path& folder,
                                                              std::stop_token stop) const
{
    std::vector<std::string> damaged;
    for (const auto& [path, entry] : files_) {
        const auto file = folder / path;
        // The length goes first because a mismatch there spares hashing the whole file.
        bool whole = hasLength(file, entry.size);
        try {
            whole = whole && Sha256::hexDigestOfFile(file, stop) == entry.sha256;
        } catch (const std::system_error&) {
            // A file that cannot be read counts as damaged and the loop goes on; a cancellation is
            // not caught here and ends the check.
            whole = false;
        }
        if (!whole) damaged.push_back(path);
    }
    return damaged;
}

std::vector<std::string> WhisperVariantManifest::removeDamagedFiles(const std::filesystem::path& folder,
                                                                    std::stop_token stop) const
{
    // The full list is ready before the first removal, so a cancellation while hashing deletes
    // nothing. Missing files are in the list too, and removing one of those is not an error.
    auto damaged = damagedFiles(folder, stop);
    for (const auto& path : damaged) {
        Console::write("[WhisperVariantManifest] Removing damaged " + (folder / path).string());
        std::filesystem::remove(folder / path);
    }
    return damaged;
}

} // namespace platform
