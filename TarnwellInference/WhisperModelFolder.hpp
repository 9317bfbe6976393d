#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "Platform/CoreML/Whisper/WhisperConverter.hpp"

// Where the adapter keeps the Whisper models, and what makes a model folder usable.
namespace tarnwell::WhisperModelFolder {

inline constexpr std::string_view variantPrefix = platform::WhisperConverter::kFolderPrefix;

// The engine's model repository, "<organisation>/quillon-coreml".
std::string defaultModelRepo();

// <applicationSupport>/Tarnwell/huggingface: the hub client's download base.
std::filesystem::path downloadBase(const std::filesystem::path& applicationSupport);
// <download base>/models/<organisation>/quillon-coreml/openai_whisper-<model>.
std::filesystem::path variantFolder(std::string_view model, const std::filesystem::path& applicationSupport);

// True when `folder` is a directory holding every file a load reads, each whole: the mel, encoder
// and decoder models, each compiled (with its "model.json", whole as
// ConvertedModelRepository::isWholeModel judges it) or packaged, none of their files empty (the
// prefill model is optional), and the manifest with its files and the tokenizer files as
// ConvertedModelRepository::isWholeVariant judges them. A cheap check of lengths, not a load: a
// folder of empty, short or replaced files, as a power cut or a kill may leave, or one without a
// manifest, is not complete; damage that keeps the lengths takes removeDamagedFiles.
bool isComplete(const std::filesystem::path& folder);

enum class State {
    missing,  // no folder, or an empty one
    complete, // isComplete
    damaged,  // something is there, but not all of it whole
};
State state(const std::filesystem::path& folder);

// Reads the files of `folder` against the digests of its manifest and removes those that differ,
// so that the folder reads as damaged and is made again. True when the folder is damaged: some
// files differed, or it has no readable manifest to hold them to (it reads as damaged already);
// false when every listed file matches. Throws std::system_error when a file cannot be removed;
// platform::CancellationError once `stop` is requested.
bool removeDamagedFiles(const std::filesystem::path& folder, std::stop_token stop = {});

// Removes the hidden folders that killed conversions left beside the variant folders (each may
// hold a whole model; see WhisperConverter::buildingFolder), and nothing else: only those exact
// names, of the variants there are, a symbolic link by those names removed without following it.
// A variant whose lock (WhisperConverter::lockFile) another process holds is passed over: its
// folders are a running installation's. What cannot be removed, or locked, is logged and left.
void removeConversionLeftovers(const std::filesystem::path& applicationSupport);

// Sum of the sizes of the regular files below `folder`, hidden entries left out; what cannot be
// read counts as nothing.
std::int64_t directorySizeBytes(const std::filesystem::path& folder);

// Creates `folder` (and the application's folders above it) readable by the owner only, and tags
// it as a cache so backup tools skip it; failures are ignored, as the download only needs the
// folder, which the hub client creates itself.
void prepareDownloadBase(const std::filesystem::path& folder);

} // namespace tarnwell::WhisperModelFolder
