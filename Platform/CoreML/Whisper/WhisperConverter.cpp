#include "Platform/CoreML/Whisper/WhisperConverter.hpp"

#include "Platform/CoreML/Whisper/SafetensorsFile.hpp"
#include "Platform/CoreML/Whisper/WhisperEncoder.hpp"
#include "Platform/CoreML/Whisper/WhisperTensorLayout.hpp"
#include "Platform/CoreML/Whisper/WhisperWeightsWriter.hpp"
#include "Platform/Foundation/BoundedJson.hpp"
#include "Platform/Foundation/JsonError.hpp"

#include <fstream>
#include <map>
#include <stdexcept>

namespace platform {

namespace {

// A checkpoint's configuration: a few kilobytes.
constexpr std::size_t kMaximumConfigurationBytes = 1024 * 1024;

nlohmann::json readJson(const std::filesystem::path& path) {
    nlohmann::json json;
    try {
        json = readJsonFile(path, JsonLimits{.maximumBytes = kMaximumConfigurationBytes});
    } catch (const JsonError& error) {
        throw std::runtime_error(error.what());
    }
    if (!json.is_object()) throw std::runtime_error(path.string() + ": not a JSON object");
    return json;
}

void writeJson(const std::filesystem::path& path, const nlohmann::json& json) {
    std::ofstream out(path, std::ios::trunc);
    out << json.dump(2) << '\n';
    out.close();
    if (!out) throw std::runtime_error(path.string() + ": write failed");
}

nlohmann::json feature(const std::string& name, const std::string& dataType, const std::vector<std::int64_t>& shape) {
    return {{"name", name}, {"type", "multiArray"}, {"dataType", dataType}, {"shape", shape}};
}

// Features as a list. A braced list of one JSON value is a copy of that value for some compilers
// and a one-element array for others, so lists are always built as arrays.
using Features = std::vector<nlohmann::json>;

nlohmann::json modelDocument(const std::string& kind, const Features& inputs, const Features& outputs,
                             nlohmann::json parameters) {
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

AlignmentHeads readAlignmentHeads(const std::filesystem::path& file, const WhisperDimensions& dimensions) {
    AlignmentHeads heads;
    if (!std::filesystem::exists(file)) return heads;
    const auto json = readJson(file);
    if (!json.contains("alignment_heads")) return heads;
    const auto& list = json["alignment_heads"];
    const auto malformed = [&file] {
        return std::runtime_error(file.string() + ": \"alignment_heads\" must list [layer, head] pairs of the decoder");
    };
    if (!list.is_array()) throw malformed();
    for (const auto& pair : list) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number_integer()) {
            throw malformed();
        }
        const auto layer = pair[0].get<std::int64_t>();
        const auto head = pair[1].get<std::int64_t>();
        if (layer < 0 || layer >= dimensions.decoderLayers || head < 0 || head >= dimensions.decoderHeads)
            throw malformed();
        heads.emplace_back(layer, head);
    }
    return heads;
}

// Checkpoints saved from the bare model omit the "model." prefix.
std::string prefixFor(const SafetensorsFile& file) {
    if (file.contains("model.encoder.conv1.weight")) return "model.";
    if (file.contains("encoder.conv1.weight")) return "";
    throw std::runtime_error(file.path().string() + ": no Whisper encoder tensors (encoder.conv1.weight)");
}

void copyTensors(const SafetensorsFile& checkpoint, const std::string& prefix,
                 const std::vector<whisper::TensorDeclaration>& tensors, WhisperWeightsWriter& writer,
                 const std::map<std::string, std::vector<float>>& computed) {
    for (const auto& tensor : tensors) {
        const std::string name = prefix + tensor.name;
        if (!checkpoint.contains(name) && computed.contains(tensor.name)) {
            writer.add(tensor.name, tensor.shape, computed.at(tensor.name));
            continue;
        }
        if (checkpoint.entry(name).shape != tensor.shape) {
            throw std::runtime_error(checkpoint.path().string() + ": tensor " + name +
                                     " does not have the shape config.json implies");
        }
        writer.add(tensor.name, tensor.shape, checkpoint.readFloat32(name));
    }
}

void writeWeightedModel(const std::filesystem::path& folder, const std::string& kind, const Features& inputs,
                        const Features& outputs, nlohmann::json parameters, const SafetensorsFile& checkpoint,
                        const std::string& prefix, const std::vector<whisper::TensorDeclaration>& tensors,
                        const std::map<std::string, std::vector<float>>& computed) {
    std::filesystem::create_directories(folder);
    WhisperWeightsWriter writer(folder / "weights.bin");
    copyTensors(checkpoint, prefix, tensors, writer, computed);
    auto document = modelDocument(kind, inputs, outputs, std::move(parameters));
    document["weights"] = writer.finish();
    writeJson(folder / "model.json", document);
}

void copyTokenizer(const std::filesystem::path& source, const std::filesystem::path& variantFolder) {
    for (const char* name : {"tokenizer.json", "tokenizer_config.json"}) {
        const auto file = source / name;
        if (!std::filesystem::is_regular_file(file))
            throw std::runtime_error(file.string() + ": tokenizer file is missing");
        std::filesystem::copy_file(file, variantFolder / name, std::filesystem::copy_options::overwrite_existing);
    }
}

// Removes an unfinished output folder when conversion fails.
struct PartialFolder {
    explicit PartialFolder(std::filesystem::path path) : folder(std::move(path)) {}
    PartialFolder(const PartialFolder&) = delete;
    PartialFolder& operator=(const PartialFolder&) = delete;
    ~PartialFolder() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
};

} // namespace

std::string WhisperConverter::variantName(std::int64_t vocabulary, std::int64_t width) {
    if (vocabulary == 51866) return "large-v3";
    const bool english = vocabulary == 51864;
    if (vocabulary != 51865 && !english) return "base";
    static const std::map<std::int64_t, std::pair<const char*, const char*>> byWidth{
        {384, {"tiny", "tiny.en"}},   {512, {"base", "base.en"}},      {640, {"base", "base.en"}},
        {768, {"small", "small.en"}}, {896, {"base", "base.en"}},      {1024, {"medium", "medium.en"}},
        {1152, {"base", "base.en"}},  {1280, {"large-v2", "base.en"}},
    };
    const auto found = byWidth.find(width);
    if (found == byWidth.end()) return english ? "base.en" : "base";
    return english ? found->second.second : found->second.first;
}

std::filesystem::path WhisperConverter::convert(const std::filesystem::path& outputRoot) const {
    const auto configFile = checkpoint / "config.json";
    const auto config = readJson(configFile);
    WhisperDimensions dimensions;
    try {
        dimensions = WhisperDimensions::fromHuggingFaceConfig(config);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(configFile.string() + ": " + error.what());
    }
    const auto heads = readAlignmentHeads(checkpoint / "generation_config.json", dimensions);
    const SafetensorsFile weights(checkpoint / "model.safetensors");
    const std::string prefix = prefixFor(weights);

    // Built beside its final place and renamed when complete, so a failed conversion never
    // leaves a folder that looks usable.
    const std::string name = "openai_whisper-" + variantName(dimensions.vocabulary, dimensions.width);
    const auto finalFolder = outputRoot / name;
    const auto variantFolder = outputRoot / ("." + name + ".partial");
    std::filesystem::remove_all(variantFolder);
    std::filesystem::create_directories(variantFolder);
    PartialFolder partial{variantFolder};
    copyTokenizer(tokenizerFolder.value_or(checkpoint), variantFolder);

    const std::int64_t melFrames = dimensions.melFrames();
    const std::vector<std::int64_t> melShape{1, dimensions.melBins, 1, melFrames};
    const std::vector<std::int64_t> embedShape{1, dimensions.width, 1, dimensions.audioFrames};

    const auto melFolder = variantFolder / "MelSpectrogram.mlmodelc";
    std::filesystem::create_directories(melFolder);
    writeJson(melFolder / "model.json",
              modelDocument("whisperMelSpectrogram", {feature("audio", "float32", {melFrames * kSamplesPerMelFrame})},
                            {feature("melspectrogram_features", "float16", melShape)}, nlohmann::json::object()));

    nlohmann::json parameters = dimensions.toHuggingFaceConfig();
    const std::map<std::string, std::vector<float>> sinusoids{
        {"embed_positions.weight", WhisperEncoder::sinusoids(static_cast<std::size_t>(dimensions.audioFrames),
                                                             static_cast<std::size_t>(dimensions.width))}};
    writeWeightedModel(variantFolder / "AudioEncoder.mlmodelc", "whisperAudioEncoder",
                       {feature("melspectrogram_features", "float16", melShape)},
                       {feature("encoder_output_embeds", "float16", embedShape)}, parameters, weights,
                       prefix + "encoder.", whisper::encoderTensors(dimensions), sinusoids);

    const std::int64_t embed = dimensions.decoderLayers * dimensions.width;
    const std::int64_t cache = std::min(kDecoderCacheLength, dimensions.textPositions);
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
    if (!heads.empty())
        decoderOutputs.push_back(feature("alignment_heads_weights", "float16", {1, dimensions.audioFrames}));
    parameters["alignment_heads"] = headList;
    writeWeightedModel(variantFolder / "TextDecoder.mlmodelc", "whisperTextDecoder", decoderInputs, decoderOutputs,
                       parameters, weights, prefix + "decoder.", whisper::decoderTensors(dimensions), {});
    std::filesystem::remove_all(finalFolder);
    std::filesystem::rename(variantFolder, finalFolder);
    partial.folder.clear();
    return finalFolder;
}

} // namespace platform
