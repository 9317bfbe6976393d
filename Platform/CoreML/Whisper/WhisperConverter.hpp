#pragma once

#include "Platform/CoreML/MLMultiArrayDataType.hpp"
#include "Platform/CoreML/Whisper/WhisperDimensions.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Turns a Whisper checkpoint in the Hugging Face layout (config.json, optional
// generation_config.json, model.safetensors in float32, float16 or bfloat16, standard tensor
// names) into a variant folder "openai_whisper-<variant>" holding MelSpectrogram.mlmodelc,
// AudioEncoder.mlmodelc, TextDecoder.mlmodelc and the tokenizer files.
struct WhisperConverter {
    static constexpr std::int64_t kDecoderCacheLength = 224;
    static constexpr std::int64_t kSamplesPerMelFrame = 160;
    static constexpr std::string_view kFolderPrefix = "openai_whisper-";
    // Copied beside the models; the engine reads its tokenizer from them.
    static constexpr std::array<std::string_view, 2> kTokenizerFiles{"tokenizer.json", "tokenizer_config.json"};
    // The checkpoint's weights.
    static constexpr std::string_view kWeightsFile = "model.safetensors";

    std::filesystem::path checkpoint;
    // Where tokenizer.json and tokenizer_config.json are taken from; the checkpoint by default.
    std::optional<std::filesystem::path> tokenizerFolder;
    // The variant in the folder's name; detected from the vocabulary and width when absent.
    std::optional<std::string> variant;
    // How weights are stored. float16 halves the folder; the loader widens it to float32, and the
    // public checkpoints were trained in float16, so nothing is lost.
    MLMultiArrayDataType weightType = MLMultiArrayDataType::float16;
    // Called after each tensor with the fraction of the checkpoint's tensor bytes converted.
    std::function<void(double fraction)> onProgress;
    // Checked between tensors.
    std::stop_token stop;

    // The variant's name from the vocabulary size and width, as the engine detects it.
    static std::string variantName(std::int64_t vocabulary, std::int64_t width);

    // The paths of the files that convert writes into a variant folder.
    static std::vector<std::string> variantFiles();

    // The hidden folders beside the variant folder `name` in `outputRoot` that a conversion works
    // in: the one it builds in, which holds the replaced variant folder after the swap, and the one
    // an earlier folder is moved aside to where the file system cannot swap. Both are gone when
    // convert returns or throws; a kill leaves them, with a whole model in them.
    static std::filesystem::path buildingFolder(const std::filesystem::path& outputRoot, std::string_view name);
    static std::filesystem::path asideFolder(const std::filesystem::path& outputRoot, std::string_view name);
    // The lock file of the variant folder `name` (a platform::FileLock): whoever installs the
    // folder, or removes what a killed conversion left beside it, holds it meanwhile.
    static std::filesystem::path lockFile(const std::filesystem::path& outputRoot, std::string_view name);

    // A checkpoint's config.json is a few kilobytes; a longer one is refused.
    static constexpr std::size_t kMaximumConfigurationBytes = 1024 * 1024;

    // The model's sizes in the text of a checkpoint's config.json, or in the file. Throws
    // WhisperConversionError (malformedCheckpoint) for one that is not a configuration of a Whisper
    // model, or a file that cannot be read.
    static WhisperDimensions dimensionsOf(std::string_view configuration);
    static WhisperDimensions readDimensions(const std::filesystem::path& configFile);

    // The bytes the variant folder will take, from the checkpoint's configuration and tokenizer
    // files. Throws WhisperConversionError (malformedCheckpoint) like convert.
    std::uintmax_t variantFolderBytes() const;
    // The bytes a variant folder of a model of `dimensions` takes with tokenizer files of
    // `tokenizerBytes`: its tensors' shapes at weightType, and room for its model documents. Told
    // before the checkpoint is on disk, it is what variantFolderBytes() comes to once it is.
    std::uintmax_t variantFolderBytes(const WhisperDimensions& dimensions, std::uintmax_t tokenizerBytes) const;

    // Writes the variant folder below `outputRoot` and returns it, with a manifest of its files'
    // lengths and digests (WhisperVariantManifest). The folder is built as a hidden sibling, flushed
    // to disk and then swapped with an earlier one of the variant's name (renamed into place when
    // there is none), the earlier one removed after; so a failed or interrupted conversion (a kill
    // or a power cut included) leaves the earlier folder or the whole new one under the name. The
    // installed folder is read back against its manifest. Every file of it is its owner's only,
    // whatever the umask and the modes of the files copied in.
    // Throws WhisperConversionError naming the file: malformedCheckpoint for a missing or
    // malformed input, notEnoughSpace when the disk fills up, noRoomForFiles when it has no file
    // entry left for a file or folder (bytes being free), writeFailed for other write errors and for
    // an installed folder that differs from its manifest (whose differing files are then removed);
    // platform::CancellationError once `stop` is requested. The caller holds the folder's lockFile
    // where another process may install the same variant there.
    std::filesystem::path convert(const std::filesystem::path& outputRoot) const;
};

} // namespace platform
