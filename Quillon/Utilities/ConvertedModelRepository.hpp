#pragma once

#include "Platform/CoreML/Whisper/WhisperDimensions.hpp"
#include "Platform/Hub/HubRepositoryRecipe.hpp"
#include "Platform/Net/HttpDownloadOptions.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class FileLock;
}

namespace quillon {

// The engine's model repository as this machine makes it. Nobody publishes model folders in the
// engine's format, so each variant folder "openai_whisper-<variant>" is converted from the public
// checkpoint "openai/whisper-<variant>", fetched through the same hub client (resumable, checked
// by the client), with the tokenizer files beside the models so that later starts need no
// network. The checkpoint is deleted once its folder is in place; after a failure it stays, so a
// retry does not fetch it again.
class ConvertedModelRepository final : public platform::HubRepositoryRecipe {
public:
    // Bytes that can still be written at a folder; none when they cannot be told.
    using FreeSpace = platform::HttpDownloadOptions::FreeSpace;

    static constexpr std::string_view checkpointRepoPrefix = "openai/whisper-";
    // Of the whole bar: fetching the checkpoint, then converting it.
    static constexpr double downloadShare = 0.8;

    // platform::Paths::freeSpace when `freeSpace` is empty (tests give a small disk).
    explicit ConvertedModelRepository(FreeSpace freeSpace = {});

    // The variants with a public checkpoint.
    static const std::vector<std::string>& variants();
    // The checkpoint files fetched for a variant.
    static const std::vector<std::string>& checkpointFiles();

    std::vector<std::string> files() const override;

    // A file of a variant folder counts as made when isWholeFile judges it so.
    bool isMade(const std::filesystem::path& location, const std::string& path) const override;

    // Whether the file `path` of a variant folder holds what the conversion wrote, judged cheaply:
    // as long as the folder's manifest lists, where it lists the file; then a file of a model as
    // isWholeModel judges its model; any other JSON document whole (ending as an object ends); any
    // other file not empty. A file that is missing, empty, cut short or filled with zeros, as a power
    // cut may leave one that was never flushed, is not whole. Nor is any file of a folder without a
    // readable manifest (one converted before manifests, or whose manifest was lost): nothing tells
    // its weights or its tokenizer whole there, so it is converted again.
    static bool isWholeFile(const std::filesystem::path& variantFolder, const std::string& path);

    // Whether what a variant folder holds besides its models is whole: it has a readable manifest,
    // every file it lists of the listed length, and both tokenizer files whole as isWholeFile judges
    // them.
    static bool isWholeVariant(const std::filesystem::path& variantFolder);

    // Whether a compiled model folder ("<name>.mlmodelc") is whole, judged cheaply: its model.json
    // ends as a JSON object ends, and its weights.bin, when the document lists weights, is exactly
    // as long as their table says. False when a file cannot be read.
    static bool isWholeModel(const std::filesystem::path& modelFolder);

    // The lock of the variant folder `name` below `location` (WhisperConverter::lockFile), taken once
    // no other open of it holds it, in another process or in this one; waits on the task's clock,
    // holding no thread, and logs once that it waits. Whoever looks at, removes or replaces the
    // folder's files holds it meanwhile. It is not re-entrant: a holder that asks for it again waits
    // for itself, so a holder lets it go before a make(). Throws std::system_error when the lock
    // file cannot be made; platform::CancellationError once the task is cancelled.
    static platform::Task<std::shared_ptr<platform::FileLock>>
    lockVariant(std::filesystem::path location, std::string name, platform::Executor& fileWork);

    // Makes each variant folder that `paths` reach into, the checkpoint's configuration read first
    // (from the local copy, else the hub) to tell the folder's size. Throws the hub's errors (a
    // checkpoint file the hub does not list is HubError fileNotFound; where the hub gives no answer
    // and the local copy lacks a file the converter needs, HubError offline with the hub's reason; a
    // notEnoughSpace of the checkpoint's fetch counts the folder in the space it tells to free),
    // HubError notEnoughSpace before converting when the folder would not leave
    // platform::Paths::reservedFreeBytes free, or when the disk fills up meanwhile, telling what to
    // free as the hub does (HubApi::spaceToFree), HubError noRoomForFiles when the disk has bytes
    // free but no file entry left for a file or folder (the lock file's included), HubError
    // malformedFile for a checkpoint the converter cannot read (one an earlier try left on disk is
    // fetched again first, once), platform::WhisperConversionError (writeFailed),
    // platform::CancellationError once the task is cancelled.
    // A failed or interrupted conversion
    // leaves no folder under the variant's name. Each variant is made holding its lock file
    // (WhisperConverter::lockFile), from the checkpoint's fetch to the folder's install: another
    // process making it meanwhile is waited for on the task's clock, holding no thread, and what it
    // made whole is kept; std::system_error when the lock file cannot be made. The conversion runs
    // on `fileWork`.
    platform::Task<void> make(const platform::HubApi& hub, std::vector<std::string> paths,
                              std::filesystem::path location, platform::HubProgressHandler progress,
                              platform::Executor& fileWork) const override;

private:
    using Fraction = std::function<void(double)>;

    platform::Task<void> makeVariant(const platform::HubApi& hub, std::string variant, std::filesystem::path location,
                                     Fraction progress, platform::Executor& fileWork) const;
    // Fetches the variant's checkpoint and converts it, holding `lock`. A checkpoint the converter
    // finds malformed is fetched again once when an earlier try had left files of it on disk; one
    // malformed as the hub served it is HubError malformedFile. Throws as make.
    platform::Task<void> makeFromCheckpoint(const platform::HubApi& hub, std::string variant,
                                            std::filesystem::path location, std::shared_ptr<platform::FileLock> lock,
                                            Fraction progress, platform::Executor& fileWork) const;
    // One fetch of the checkpoint (what the hub's client keeps whole is not fetched again) and its
    // conversion, holding `lock` to the conversion's end. Throws as make, but a malformed checkpoint
    // as WhisperConversionError malformedCheckpoint.
    platform::Task<void> convertCheckpoint(const platform::HubApi& hub, std::string variant,
                                           std::filesystem::path location, std::shared_ptr<platform::FileLock> lock,
                                           Fraction progress, platform::Executor& fileWork) const;
    // Throws HubError notEnoughSpace when `bytes` written at `location` would not leave the reserve free.
    static void requireSpace(const std::filesystem::path& location, std::uintmax_t bytes, const FreeSpace& freeSpace);
    // The model's sizes from the configuration of `checkpointRepo`: the local copy's, else the hub's.
    // Throws as HubApi::fetchFileText, WhisperConversionError malformedCheckpoint.
    static platform::Task<platform::WhisperDimensions>
    checkpointDimensions(const platform::HubApi& hub, std::string checkpointRepo, platform::Executor& fileWork);

    FreeSpace freeSpace_;
};

} // namespace quillon
