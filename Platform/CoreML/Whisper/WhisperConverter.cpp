/*
 * Turns a Hugging Face Whisper checkpoint into an installed variant folder of three models and the
 * tokenizer files. convert reads the configuration, the alignment heads and the tensor header;
 * writeVariantFolder then builds everything in a hidden folder beside the target, records a
 * manifest, flushes, moves the result into place and reads it back. Checkpoint and write failures
 * surface as WhisperConversionError. The work folders have fixed names per variant, so two
 * conversions of one variant into the same root must not overlap.
 */
#include "Platform/CoreML/Whisper/WhisperConverter.hpp"

#include "Platform/CoreML/Whisper/SafetensorsFile.hpp"
#include "Platform/CoreML/Whisper/WhisperConversionError.hpp"
#include "Platform/CoreML/Whisper/WhisperEncoder.hpp"
#include "Platform/CoreML/Whisper/WhisperTensorLayout.hpp"
#include "Platform/CoreML/Whisper/WhisperVariantManifest.hpp"
#include "Platform/CoreML/Whisper/WhisperWeightsWriter.hpp"
#include "Platform/Foundation/AtomicFile.hpp"
#include "Platform/Foundation/BoundedJson.hpp"
#include "Platform/Foundation/JsonError.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Runtime/CancellationError.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>

namespace platform {

namespace {

using Case = WhisperConversionError::Case;

// model.json documents and the mel model, which has no weights.
constexpr std::uintmax_t kDocumentBytes = 1 << 20;
// Being noreturn, it can end a function that has a result, as in prefixFor and dimensionsIn.
[[noreturn]] void malformed(const std::string& detail)
{
    throw WhisperConversionError(Case::malformedCheckpoint, detail);
}

nlohmann::json readJson(const std::filesystem::path& path)
{
    nlohmann::json json;
    try {
        json = readJsonFile(path, JsonLimits{.maximumBytes = WhisperConverter::kMaximumConfigurationBytes});
    } catch (const JsonError& error) {
        malformed(error.what());
    }
    // A document such as [1, 2] parses but has no keys to look up, so it is refused here for all
    // callers.
    if (!json.is_object()) malformed(path.string() + ": not a JSON object");
    return json;
}

// `name` only labels the message, which lets one function serve both a file and a configuration
// held in memory.
WhisperDimensions dimensionsIn(const nlohmann::json& config, const std::string& name)
{
    try {
        return WhisperDimensions::fromHuggingFaceConfig(config);
    } catch (const std::runtime_error& error) {
        malformed(name + ": " + error.what());
    }
}

// Writes `bytes` as the file `path`, replacing it. Throws WhisperConversionError::ofWrite's error
// when that fails: a full disk says so whatever the write met it at.
void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    // Cleared so that a value left by an earlier call is not blamed for this write; ofWrite takes
    // 0 as "not known".
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The stream stays failed after a bad open or write, and close flushes what is still buffered,
    // so this one test covers all three steps.
    if (!out) {
        throw WhisperConversionError::ofWrite(path, errno);
    }
}

void writeJson(const std::filesystem::path& path, const nlohmann::json& json)
{
    writeFile(path, json.dump(2) + '\n');
}

nlohmann::json feature(const std::string& name, const std::string& dataType, const std::vector<std::int64_t>& shape)
{
    return {{"name", name}, {"type", "multiArray"}, {"dataType", dataType}, {"shape", shape}};
}

// Features as a list. A braced list of one JSON value is a copy of that value for some compilers
// and a one-element array for others, so lists are always built as arrays.
using Features = std::vector<nlohmann::json>;

// Leaves out "weights": the encoder and decoder documents gain it after their tensors are copied,
// and the mel model has none.
nlohmann::json modelDocument(const std::string& kind, const Features& inputs, const Features& outputs,
                             nlohmann::json parameters)
{
    nlohmann::json document = nlohmann::json::object();
    document["formatVersion"] = 1;
    document["kind"] = kind;
    document["inputs"] = nlohmann::json::array();
    for (const auto& input : inputs) document["inputs"].push_back(input);
    document["outputs"] = nlohmann::json::array();
    for (const auto& output : outputs) document["outputs"].push_back(output);
    document["parameters"] = std::move(parameters);
    return document;
}

// A missing file or key gives an empty list, which is valid: the decoder is then declared without
// its alignment output. A list that is present but wrong fails the conversion.
AlignmentHeads readAlignmentHeads(const std::filesystem::path& file, const WhisperDimensions& dimensions)
{
    AlignmentHeads heads;
    if (!std::filesystem::exists(file)) return heads;
    const auto json = readJson(file);
    if (!json.contains("alignment_heads")) return heads;
    const auto& list = json["alignment_heads"];
    const auto fail = [&file] {
        malformed(file.string() + ": \"alignment_heads\" must list [layer, head] pairs of the decoder");
    };
    if (!list.is_array()) fail();
    for (const auto& pair : list) {
        // The tests run left to right, so the elements are looked at only once the value is known
        // to be an array of two.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number_integer()) {
            fail();
        }
        const auto layer = pair[0].get<std::int64_t>();
        const auto head = pair[1].get<std::int64_t>();
        // Both numbers count from 0: with 4 layers of 6 heads, [3, 5] is the last valid pair and
        // [4, 0] is refused.
        if (layer < 0 || layer >= dimensions.decoderLayers || head < 0 || head >= dimensions.decoderHeads) fail();
        heads.emplace_back(layer, head);
    }
    return heads;
}

// Runs a read of the checkpoint; any failure of it is a malformed checkpoint.
template <class Read>
decltype(auto) guarded(Read read)
{
    try {
        // With decltype(auto), a read that returns a reference passes it through uncopied, and one
        // that returns a value still gives a value.
        return read();
    } catch (const std::runtime_error& error) {
        malformed(error.what());
    }
}

// The checkpoint's tensors.
class CheckpointTensors {
public:
    explicit CheckpointTensors(const std::filesystem::path& file) : file_(open(file)), prefix_(prefixFor(file_)) {}

    bool contains(const std::string& name) const { return file_.contains(prefix_ + name); }
    const SafetensorsFile::Entry& entry(const std::string& name) const
    {
        // The lambda's return type matters: without it the entry would be copied, and this method
        // would return a reference to a temporary.
        return guarded([&]() -> const auto& { return file_.entry(prefix_ + name); });
    }
    std::vector<float> read(const std::string& name) const
    {
        return guarded([&] { return file_.readFloat32(prefix_ + name); });
    }
    std::string describe(const std::string& name) const { return file_.path().string() + ": tensor " + prefix_ + name; }

private:
    static SafetensorsFile open(const std::filesystem::path& file)
    {
        return guarded([&] { return SafetensorsFile(file); });
    }
    // Checkpoints saved from the bare model omit the "model." prefix.
    static std::string prefixFor(const SafetensorsFile& file)
    {
        // One tensor settles the prefix for the whole file; all later lookups use it.
        if (file.contains("model.encoder.conv1.weight")) return "model.";
        if (file.contains("encoder.conv1.weight")) return "";
        malformed(file.path().string() + ": no Whisper encoder tensors (encoder.conv1.weight)");
    }

    // Must be declared before prefix_: members are initialised in this order, and prefixFor needs
    // the opened file.
    SafetensorsFile file_;
    std::string prefix_;
};

// Copies the declared tensors of each model into its weights.bin, reporting progress by bytes
// of the checkpoint read.
class TensorCopier {
public:
    TensorCopier(const WhisperConverter& converter, const CheckpointTensors& checkpoint, std::uintmax_t totalBytes)
        : converter_(converter), checkpoint_(checkpoint), totalBytes_(totalBytes)
    {
    }

    // `half` is "encoder." or "decoder." and belongs to the checkpoint's name only:
    // "encoder.embed_positions.weight" is stored as "embed_positions.weight". The result is what
    // the writer reports, kept as "weights" in model.json.
    nlohmann::json copy(const std::filesystem::path& weightsFile, const std::string& half,
                        const std::vector<whisper::TensorDeclaration>& tensors,
                        const std::map<std::string, std::vector<float>>& computed)
    {
        WhisperWeightsWriter writer(weightsFile, converter_.weightType);
        for (const auto& tensor : tensors) {
            // Polled before each tensor, so a stop waits at most for the tensor in progress.
            throwIfStopRequested(converter_.stop);
            const std::string name = half + tensor.name;
            // A computed tensor only fills a gap; one in the checkpoint wins. Filling a gap adds
            // no progress, as checkpointBytes skips absent tensors too.
            if (!checkpoint_.contains(name) && computed.contains(tensor.name)) {
                writer.add(tensor.name, tensor.shape, computed.at(tensor.name));
                continue;
            }
            const auto& entry = checkpoint_.entry(name);
            // Compared before the values are read, dimension by dimension: [80, 384] does not pass
            // for [384, 80], though the sizes agree.
            if (entry.shape != tensor.shape) {
                malformed(checkpoint_.describe(name) + " does not have the shape config.json implies");
            }
            writer.add(tensor.name, tensor.shape, checkpoint_.read(name));
            // Counted as stored in the checkpoint, the unit of totalBytes_, whatever type is
            // written: 100 of 400 bytes report 0.25.
            doneBytes_ += entry.end - entry.begin;
            if (converter_.onProgress && totalBytes_ > 0) {
                converter_.onProgress(
                    std::min(1.0, static_cast<double>(doneBytes_) / static_cast<double>(totalBytes_)));
            }
        }
        return writer.finish();
    }

private:
    // This and the checkpoint are borrowed and must outlive the copier.
    const WhisperConverter& converter_;
    const CheckpointTensors& checkpoint_;
    std::uintmax_t totalBytes_;
    // Kept between calls of copy, so the encoder and decoder advance one common scale instead of
    // each starting at 0.
    std::uintmax_t doneBytes_ = 0;
};

// Has to select the same tensors that TensorCopier::copy reads, or the progress would not end at
// 1.
std::uintmax_t checkpointBytes(const CheckpointTensors& checkpoint, const WhisperDimensions& dimensions)
{
    std::uintmax_t total = 0;
    for (const auto& [half, tensors] : {std::pair{"encoder.", whisper::encoderTensors(dimensions)},
                                        std::pair{"decoder.", whisper::decoderTensors(dimensions)}}) {
        for (const auto& tensor : tensors) {
            const std::string name = std::string(half) + tensor.name;
            if (checkpoint.contains(name)) total += checkpoint.entry(name).end - checkpoint.entry(name).begin;
        }
    }
    return total;
}

void copyTokenizer(const std::filesystem::path& source, const std::filesystem::path& variantFolder)
{
    for (const auto name : WhisperConverter::kTokenizerFiles) {
        const auto file = source / name;
        // Links are followed, so a tokenizer file that is a symbolic link is accepted and its
        // content copied.
        if (!std::filesystem::is_regular_file(file)) malformed(file.string() + ": tokenizer file is missing");
        // Not std::filesystem::copy_file: a copy cut short by a full disk comes back from it as an
        // I/O error, not as the disk being full.
        std::ifstream in(file, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.bad()) malformed(file.string() + ": tokenizer file cannot be read");
        writeFile(variantFolder / name, bytes);
    }
}

// Removes the folder a conversion builds in when convert ends: an unfinished one after a failure,
// the replaced variant after a swap.
struct BuildingFolder {
    explicit BuildingFolder(std::filesystem::path path) : folder(std::move(path)) {}
    // Not copyable: the destructor of a copy would remove the folder while it is still in use.
    BuildingFolder(const BuildingFolder&) = delete;
    BuildingFolder& operator=(const BuildingFolder&) = delete;
    // Errors are swallowed because this may run while another exception unwinds, where a second
    // one would end the program. After a first install the folder has been renamed away, and
    // removing a missing path does nothing.
    ~BuildingFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
};

// Puts the flushed `built` folder under the name `installed`. An earlier folder of that name is
// swapped with it in one step, so a kill at any moment leaves the old folder or the new one there,
// whole; the old one is left at `built`. Where the file system cannot swap, the old folder is
// moved aside first: a kill in between leaves no folder under the name, never a torn one.
void install(const std::filesystem::path& built, const std::filesystem::path& installed)
{
    std::error_code error;
    if (!std::filesystem::exists(installed, error)) {
        AtomicFile::durableRename(built, installed);
        return;
    }
    try {
        AtomicFile::durableExchange(built, installed);
        return;
    } catch (const std::system_error& failure) {
        // These two codes are taken to mean that the swap is not supported. Any other failure goes
        // up to convert, with no second attempt by the weaker route.
        if (failure.code().value() != EINVAL && failure.code().value() != ENOSYS) throw;
    }
    const auto aside = WhisperConverter::asideFolder(installed.parent_path(), installed.filename().string());
    // A folder left here by an interrupted run would make the rename below fail, since a directory
    // cannot replace one that is not empty.
    std::filesystem::remove_all(aside);
    AtomicFile::durableRename(installed, aside);
    AtomicFile::durableRename(built, installed);
    // Gives the old variant the work folder's name, so BuildingFolder removes it just as it does
    // after a swap.
    std::filesystem::rename(aside, built);
}

// Gives every file below `folder` the application's private mode: the streams that wrote them
// follow the umask, and the copies keep their source's mode.
void makeFilesPrivate(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // Folders are passed over; the ones made here come from createPrivateDirectories.
        if (!entry.is_regular_file()) continue;
        std::error_code error;
        std::filesystem::permissions(entry.path(), Paths::privateFilePermissions, error);
        if (error) throw std::system_error(error, "Cannot make " + entry.path().string() + " its owner's only");
    }
}

// Reads the installed folder back against its manifest. Files that differ are removed, so the
// folder no longer counts as whole, and the conversion fails naming them.
void checkInstalled(const std::filesystem::path& folder, const WhisperVariantManifest& manifest,
                    const std::stop_token& stop)
{
    const auto damaged = manifest.removeDamagedFiles(folder, stop);
    if (damaged.empty()) return;
    std::string names;
    for (const auto& path : damaged) names += (names.empty() ? "" : ", ") + path;
    throw WhisperConversionError(Case::writeFailed, folder.string() + ": differs from what was written: " + names);
}

// Builds the variant folder of `converter` at `variantFolder` and installs it at `finalFolder`, as
// convert documents; a failed file system call throws std::system_error.
std::filesystem::path writeVariantFolder(const WhisperConverter& converter, const CheckpointTensors& weights,
                                         const WhisperDimensions& dimensions, const AlignmentHeads& heads,
                                         const std::filesystem::path& variantFolder,
                                         const std::filesystem::path& finalFolder)
{
    // Clears what an interrupted run left, so that no stale file ends up in the new variant.
    std::filesystem::remove_all(variantFolder);
    Paths::createPrivateDirectories(variantFolder);
    // From here on, leaving the function in any way removes the work folder. It has to be a named
    // object: a temporary would delete the folder at the end of this line.
    const BuildingFolder building{variantFolder};
    // Done ahead of the tensors, so a missing tokenizer file fails before the long copy.
    copyTokenizer(converter.tokenizerFolder.value_or(converter.checkpoint), variantFolder);
    TensorCopier copier(converter, weights, checkpointBytes(weights, dimensions));

    const std::int64_t melFrames = dimensions.melFrames();
    const std::vector<std::int64_t> melShape{1, dimensions.melBins, 1, melFrames};
    const std::vector<std::int64_t> embedShape{1, dimensions.width, 1, dimensions.audioFrames};

    const auto melFolder = variantFolder / "MelSpectrogram.mlmodelc";
    Paths::createPrivateDirectories(melFolder);
    // The audio length follows from the frame count, which ties the mel model's input to the
    // output shape that the encoder takes in.
    writeJson(melFolder / "model.json",
              modelDocument("whisperMelSpectrogram",
                            {feature("audio", "float32", {melFrames * WhisperConverter::kSamplesPerMelFrame})},
                            {feature("melspectrogram_features", "float16", melShape)}, nlohmann::json::object()));

    nlohmann::json parameters = dimensions.toHuggingFaceConfig();
    // For checkpoints that do not store the encoder's positions; copy uses it only when the tensor
    // is absent.
    const std::map<std::string, std::vector<float>> sinusoids{
        {"embed_positions.weight", WhisperEncoder::sinusoids(static_cast<std::size_t>(dimensions.audioFrames),
                                                             static_cast<std::size_t>(dimensions.width))}};
    const auto encoderFolder = variantFolder / "AudioEncoder.mlmodelc";
    Paths::createPrivateDirectories(encoderFolder);
    auto encoder = modelDocument("whisperAudioEncoder", {feature("melspectrogram_features", "float16", melShape)},
                                 {feature("encoder_output_embeds", "float16", embedShape)}, parameters);
    // The document needs the table that copy returns, so model.json can be written only after
    // weights.bin is finished.
    encoder["weights"] =
        copier.copy(encoderFolder / "weights.bin", "encoder.", whisper::encoderTensors(dimensions), sinusoids);
    writeJson(encoderFolder / "model.json", encoder);

    // The caches of all layers are stacked along the channel axis: 4 layers of width 384 make 1536
    // channels.
    const std::int64_t embed = dimensions.decoderLayers * dimensions.width;
    // Capped at textPositions, so the cache has no more slots than the decoder has positions.
    const std::int64_t cache = std::min(WhisperConverter::kDecoderCacheLength, dimensions.textPositions);
    // One call takes a single token, input_ids of length 1, and gives back one cache column, the
    // last dimension of 1 in the update outputs.
    const Features decoderInputs{
        feature("input_ids", "int32", {1}),
        feature("cache_length", "int32", {1}),
        feature("key_cache", "float16", {1, embed, 1, cache}),
        feature("value_cache", "float16", {1, embed, 1, cache}),
        feature("kv_cache_update_mask", "int32", {1, cache}),
        feature("encoder_output_embeds", "float16", embedShape),
        feature("decoder_key_padding_mask", "float16", {1, cache}),
    };
    Features decoderOutputs{
        feature("logits", "float16", {1, 1, dimensions.vocabulary}),
        feature("key_cache_updates", "float16", {1, embed, 1, 1}),
        feature("value_cache_updates", "float16", {1, embed, 1, 1}),
    };
    nlohmann::json headList = nlohmann::json::array();
    for (const auto& [layer, head] : heads) headList.push_back({layer, head});
    // Declared only when there are heads; the "alignment_heads" parameter is written either way,
    // as an empty list if need be.
    if (!heads.empty())
        decoderOutputs.push_back(feature("alignment_heads_weights", "float16", {1, dimensions.audioFrames}));
    // Set after the encoder's document took its own copy of the parameters, so only the decoder's
    // lists the heads.
    parameters["alignment_heads"] = headList;
    const auto decoderFolder = variantFolder / "TextDecoder.mlmodelc";
    Paths::createPrivateDirectories(decoderFolder);
    auto decoder = modelDocument("whisperTextDecoder", decoderInputs, decoderOutputs, parameters);
    // With no computed values to fall back on, every decoder tensor has to come from the
    // checkpoint.
    decoder["weights"] =
        copier.copy(decoderFolder / "weights.bin", "decoder.", whisper::decoderTensors(dimensions), {});
    writeJson(decoderFolder / "model.json", decoder);

    // Recorded before the flush so that it reaches the disk with the files it describes; on disk
    // before the rename that marks the folder complete: a power cut leaves the old folder or the
    // whole new one under the variant's name.
    makeFilesPrivate(variantFolder);
    const auto manifest =
        WhisperVariantManifest::measure(variantFolder, WhisperConverter::variantFiles(), converter.stop);
    manifest.write(variantFolder);
    AtomicFile::syncTree(variantFolder);
    install(variantFolder, finalFolder);
    // Compares with the manifest still in memory, not with the copy that was just written to disk.
    checkInstalled(finalFolder, manifest, converter.stop);
    return finalFolder;
}

} // namespace

// The vocabulary size selects the family and the width the size within it: 51864 with 768 gives
// "small.en", 51865 with 1280 gives "large-v2". 51866 is "large-v3" at any width, and another
// vocabulary is "base" at any width.
std::string WhisperConverter::variantName(std::int64_t vocabulary, std::int64_t width)
{
    if (vocabulary == 51866) return "large-v3";
    const bool english = vocabulary == 51864;
    if (vocabulary != 51865 && !english) return "base";
    static const std::map<std::int64_t, std::pair<const char*, const char*>> byWidth{
        {384, {"tiny", "tiny.en"}},   {512, {"base", "base.en"}},      {640, {"base", "base.en"}},
        {768, {"small", "small.en"}}, {896, {"base", "base.en"}},      {1024, {"medium", "medium.en"}},
        {1152, {"base", "base.en"}},  {1280, {"large-v2", "base.en"}},
    };
    const auto found = byWidth.find(width);
    // A width outside the table gets the same names as the table's "base" rows.
    if (found == byWidth.end()) return english ? "base.en" : "base";
    return english ? found->second.second : found->second.first;
}

// Paths relative to the variant folder, as the manifest measures them. A file that
// writeVariantFolder starts to produce must be added here, or the check after installing will not
// cover it; the same holds for a new entry in kTokenizerFiles, which copyTokenizer picks up by
// itself.
std::vector<std::string> WhisperConverter::variantFiles()
{
    return {"MelSpectrogram.mlmodelc/model.json",
            "AudioEncoder.mlmodelc/model.json",
            "AudioEncoder.mlmodelc/weights.bin",
            "TextDecoder.mlmodelc/model.json",
            "TextDecoder.mlmodelc/weights.bin",
            std::string(kTokenizerFiles[0]),
            std::string(kTokenizerFiles[1])};
}

// Lies directly beside the final folder, which keeps both in one directory for the rename or swap:
// "x" is built in ".x.partial".
std::filesystem::path WhisperConverter::buildingFolder(const std::filesystem::path& outputRoot, std::string_view name)
{
    return outputRoot / ("." + std::string(name) + ".partial");
}

// Differs from buildingFolder's name because install needs the old and the new folder side by side
// for a moment.
std::filesystem::path WhisperConverter::asideFolder(const std::filesystem::path& outputRoot, std::string_view name)
{
    return outputRoot / ("." + std::string(name) + ".partial.old");
}

// Placed next to the variant folder and not inside it, so replacing the folder leaves the lock
// file alone.
std::filesystem::path WhisperConverter::lockFile(const std::filesystem::path& outputRoot, std::string_view name)
{
    return outputRoot / ("." + std::string(name) + ".lock");
}

WhisperDimensions WhisperConverter::dimensionsOf(std::string_view configuration)
{
    nlohmann::json json;
    try {
        json = parseJson(configuration, JsonLimits{.maximumBytes = kMaximumConfigurationBytes});
    } catch (const JsonError& error) {
        malformed(std::string("config.json: ") + error.what());
    }
    if (!json.is_object()) malformed("config.json: not a JSON object");
    return dimensionsIn(json, "config.json");
}

WhisperDimensions WhisperConverter::readDimensions(const std::filesystem::path& configFile)
{
    return dimensionsIn(readJson(configFile), configFile.string());
}

std::uintmax_t WhisperConverter::variantFolderBytes() const
{
    std::uintmax_t tokenizerBytes = 0;
    for (const auto name : kTokenizerFiles) {
        std::error_code error;
        const auto size = std::filesystem::file_size(tokenizerFolder.value_or(checkpoint) / name, error);
        // A file that cannot be measured counts as 0 here; copyTokenizer is what refuses a missing
        // one.
        if (!error) tokenizerBytes += size;
    }
    return variantFolderBytes(readDimensions(checkpoint / "config.json"), tokenizerBytes);
}

// Works from the declared layout alone, so the tensor file need not be present.
std::uintmax_t WhisperConverter::variantFolderBytes(const WhisperDimensions& dimensions,
                                                    std::uintmax_t tokenizerBytes) const
{
    std::uintmax_t elements = 0;
    for (const auto& tensors : {whisper::encoderTensors(dimensions), whisper::decoderTensors(dimensions)}) {
        for (const auto& tensor : tensors) {
            std::uintmax_t count = 1;
            for (const auto dimension : tensor.shape) count *= static_cast<std::uintmax_t>(dimension);
            elements += count;
        }
    }
    // For 1,000,000 elements of 2 bytes and 500,000 tokenizer bytes this gives 2,000,000 +
    // 1,048,576 + 500,000 = 3,548,576.
    return elements * elementSize(weightType) + kDocumentBytes + tokenizerBytes;
}

std::filesystem::path WhisperConverter::convert(const std::filesystem::path& outputRoot) const
{
    // All three reads come before the first write, so a checkpoint with a bad configuration, head
    // list or tensor header leaves the output root untouched.
    const auto dimensions = readDimensions(checkpoint / "config.json");
    const auto heads = readAlignmentHeads(checkpoint / "generation_config.json", dimensions);
    const CheckpointTensors weights(checkpoint / kWeightsFile);

    // An explicit `variant` replaces the derived name, and with it the names of the final, work
    // and aside folders.
    const std::string name =
        std::string(kFolderPrefix) + variant.value_or(variantName(dimensions.vocabulary, dimensions.width));
    const auto finalFolder = outputRoot / name;
    try {
        return writeVariantFolder(*this, weights, dimensions, heads, buildingFolder(outputRoot, name), finalFolder);
    } catch (const std::system_error& error) {
        // Gives failed renames, permission changes and folder creation the same cases as failed
        // writes. A WhisperConversionError is not a std::system_error, so it passes this handler
        // unchanged.
        throw WhisperConversionError(WhisperConversionError::writeCase(finalFolder, error.code()),
                                     finalFolder.string() + ": " + error.what());
    }
}

} // namespace platform
