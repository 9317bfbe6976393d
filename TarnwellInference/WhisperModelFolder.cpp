/*
 * Tells from the disk whether a model's variant folder is missing, complete or damaged, and cleans
 * up in and around it. The state rests on a quick completeness test: the three required models
 * first, then the variant as a whole. Reading the files against the manifest's digests is the
 * slower, separate step; it deletes what differs, so that the quick test fails from then on.
 * Leftovers of conversions are deleted only while holding the variant's install lock. No result is
 * remembered between calls, so an answer describes the folder only at the moment it was looked at.
 */
#include "TarnwellInference/WhisperModelFolder.hpp"

#include <array>
#include <optional>
#include <system_error>
#include <vector>

#include "BrackenCore/ModelUtilities.hpp"
#include "Platform/CoreML/Whisper/WhisperVariantManifest.hpp"
#include "Platform/Foundation/AtomicFile.hpp"
#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/FileLock.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Quillon/Core/Quillon.hpp"
#include "Quillon/Utilities/ConvertedModelRepository.hpp"

namespace tarnwell::WhisperModelFolder {
namespace {

// Base names, resolved to a path inside the folder by detectModelURL. A name added here makes
// folders without that model stop counting as complete.
constexpr std::array requiredModels{"MelSpectrogram", "AudioEncoder", "TextDecoder"};

// The Cache Directory Tagging signature that backup tools look for.
constexpr std::string_view cacheTag = "Signature: 8a477f597d28d172789f06886806bc55\n"
                                      "# This folder holds downloaded speech models; they can be fetched again.\n";

bool isHidden(const std::filesystem::path& path)
{
    const auto name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

bool isNonEmptyFile(const std::filesystem::path& file)
{
    std::error_code error;
    // file_size returns the largest possible value when it fails, which would pass the comparison
    // with 0; the final test of the error turns that into false.
    return std::filesystem::is_regular_file(file, error) && std::filesystem::file_size(file, error) > 0 && !error;
}

// A packaged model's file, or a compiled model's folder with its document, no empty file and its
// weights as long as the document lists.
bool holdsModel(const std::filesystem::path& model)
{
    std::error_code error;
    // A path that does not exist is no directory either, so an absent model ends here and gives
    // false.
    if (!std::filesystem::is_directory(model, error)) return isNonEmptyFile(model);
    if (!isNonEmptyFile(model / "model.json")) return false;
    // A failed increment sets the error and turns the iterator into the end, so leaving the loop
    // does not by itself mean that the whole tree was seen; the return below tests the error for
    // that reason.
    for (std::filesystem::recursive_directory_iterator entry(model, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->is_regular_file(error) && !isNonEmptyFile(entry->path())) return false;
    }
    return !error && quillon::ConvertedModelRepository::isWholeModel(model);
}

// Removes a folder a killed conversion left, logging the outcome.
void removeLeftover(const std::filesystem::path& leftover)
{
    std::error_code error;
    std::filesystem::remove_all(leftover, error);
    if (error) {
        platform::Console::write("[WhisperEngine] Cannot remove " + leftover.string() +
                                 ", left by an interrupted conversion: " + error.message());
    } else {
        platform::Console::write("[WhisperEngine] Removed " + leftover.string() + ", left by an interrupted conversion");
    }
}

// The lock of the variant folder `installed`, taken; none, logged, when another process holds it
// (it is installing the model) or it cannot be taken.
std::optional<platform::FileLock> lockForCleanUp(const std::filesystem::path& installed)
{
    try {
        auto lock = platform::FileLock::tryTake(
            platform::WhisperConverter::lockFile(installed.parent_path(), installed.filename().string()));
        if (!lock) {
            platform::Console::write("[WhisperEngine] Another process is installing " + installed.string() +
                                     "; its folders are left to it");
        }
        return lock;
    } catch (const std::system_error& error) {
        platform::Console::write("[WhisperEngine] Cannot remove what an interrupted conversion left beside " +
                                 installed.string() + ": " + error.what());
        return std::nullopt;
    }
}

} // namespace

std::string defaultModelRepo()
{
    return std::string(quillon::Quillon::defaultModelRepo);
}

std::filesystem::path downloadBase(const std::filesystem::path& applicationSupport)
{
    return applicationSupport / "Tarnwell" / "huggingface";
}

std::filesystem::path variantFolder(std::string_view model, const std::filesystem::path& applicationSupport)
{
    // The repository name contains a slash and so adds two levels, which puts the variant folder
    // four levels below the download base.
    return downloadBase(applicationSupport) / "models" / defaultModelRepo() /
           (std::string(variantPrefix) + std::string(model));
}

bool isComplete(const std::filesystem::path& folder)
{
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return false;
    for (const auto* name : requiredModels) {
        if (!holdsModel(bracken::ModelUtilities::detectModelURL(folder, name))) return false;
    }
    return quillon::ConvertedModelRepository::isWholeVariant(folder);
}

State state(const std::filesystem::path& folder)
{
    if (isComplete(folder)) return State::complete;
    std::error_code error;
    // is_empty fails on a path that does not exist, so the error is what makes an absent folder
    // read as missing; one that cannot be listed ends up there too. A folder with only one of the
    // three models gives no error and is not empty, hence damaged.
    const bool empty = std::filesystem::is_empty(folder, error);
    return error || empty ? State::missing : State::damaged;
}

bool removeDamagedFiles(const std::filesystem::path& folder, std::stop_token stop)
{
    std::optional<platform::WhisperVariantManifest> manifest;
    // Only the reading of the manifest is guarded. std::system_error is a std::runtime_error, so
    // an I/O failure of that type here also counts as damage, while one thrown by the removal
    // below reaches the caller.
    try {
        manifest = platform::WhisperVariantManifest::read(folder);
    } catch (const std::runtime_error&) {
        return true;
    }
    // Without a manifest the answer is true before anything is dereferenced, and no file is
    // touched.
    return !manifest || !manifest->removeDamagedFiles(folder, stop).empty();
}

void removeConversionLeftovers(const std::filesystem::path& applicationSupport)
{
    for (const auto& variant : quillon::ConvertedModelRepository::variants()) {
        const auto installed = variantFolder(variant, applicationSupport);
        const auto root = installed.parent_path();
        const auto name = installed.filename().string();
        std::vector<std::filesystem::path> leftovers;
        for (const auto& leftover : {platform::WhisperConverter::buildingFolder(root, name),
                                     platform::WhisperConverter::asideFolder(root, name)}) {
            std::error_code error;
            // symlink_status looks at the link itself, so a link whose target is gone is still
            // found and removed.
            if (std::filesystem::exists(std::filesystem::symlink_status(leftover, error))) leftovers.push_back(leftover);
        }
        // Looking comes before locking, so a variant with nothing to clean never takes its lock.
        if (leftovers.empty()) continue;
        // Kept in a local so that it lives until the removals below are done; without it an
        // installation could start using the same folder names meanwhile.
        const auto lock = lockForCleanUp(installed);
        if (!lock) continue;
        for (const auto& leftover : leftovers) removeLeftover(leftover);
    }
}

std::int64_t directorySizeBytes(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::recursive_directory_iterator entries(
        folder, std::filesystem::directory_options::skip_permission_denied, error);
    if (error) return 0;
    std::int64_t total = 0;
    for (const std::filesystem::recursive_directory_iterator end; entries != end; entries.increment(error)) {
        if (error) break;
        const auto& entry = *entries;
        if (isHidden(entry.path())) {
            // Keeps the walk out of a hidden folder; skipping just the entry would still count the
            // files inside it.
            entries.disable_recursion_pending();
            continue;
        }
        std::error_code entryError;
        // is_regular_file follows links, so a link to a file passes it and needs the second test.
        // With a 100-byte file, a link to it and a hidden 5-byte file, the total is 100.
        if (!entry.is_regular_file(entryError) || entry.is_symlink(entryError)) continue;
        const auto size = entry.file_size(entryError);
        // The entry has its own error code, so one unreadable file is left out and the walk goes
        // on, whereas an error of the iterator ends it with the sum so far.
        if (!entryError) total += static_cast<std::int64_t>(size);
    }
    return total;
}

void prepareDownloadBase(const std::filesystem::path& folder)
{
    try {
        platform::Paths::createPrivateDirectories(folder);
    } catch (const std::filesystem::filesystem_error&) {
        // Without the folder there is nowhere to put the tag.
        return;
    }
    std::error_code error;
    const auto tag = folder / "CACHEDIR.TAG";
    // A tag already there keeps its content and only has its permissions narrowed.
    if (std::filesystem::exists(tag, error)) {
        platform::Paths::restrictToOwner(tag, error); // as an earlier version may have left it
        return;
    }
    try {
        platform::AtomicFile::write(tag, cacheTag, platform::Paths::privateFilePermissions);
    } catch (const std::system_error&) {
        // Backup tools then copy the models too.
    }
}

} // namespace tarnwell::WhisperModelFolder
