// Converted folders: layout, descriptions, variant names, and loads of malformed folders.
#include "WhisperTestSupport.hpp"

#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/CoreML/Whisper/SafetensorsFile.hpp"
#include "Platform/CoreML/Whisper/WhisperCheckpointGenerator.hpp"
#include "Platform/CoreML/Whisper/WhisperConversionError.hpp"
#include "Platform/CoreML/Whisper/WhisperConverter.hpp"
#include "Platform/CoreML/Whisper/WhisperWeightsWriter.hpp"
#include "Platform/CoreML/Whisper/WhisperModelKinds.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "TestSupport/FixtureTokenizer.hpp"
#include "TestSupport/ScopedUmask.hpp"
#include "TestSupport/SmallDisk.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

namespace platform::testing {
namespace {

namespace fs = std::filesystem;

// Returns a copy of the shape. An unknown feature name throws from at(), which fails the calling
// test.
std::vector<std::int64_t> shapeOf(const MLModel& model, bool input, const std::string& name)
{
    const auto& features =
        input ? model.modelDescription().inputDescriptionsByName : model.modelDescription().outputDescriptionsByName;
    return features.at(name).multiArrayConstraint->shape;
}

// A missing or empty file makes parse throw, so a test never goes on with an empty document.
nlohmann::json readJson(const fs::path& path)
{
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the file is
// complete when the caller loads it.
void writeJson(const fs::path& path, const nlohmann::json& json)
{
    std::ofstream(path, std::ios::trunc) << json.dump();
}

// Replaces the first occurrence only. ASSERT_NE leaves just this helper, not the test, so after a
// failed match the caller continues with unchanged text, and the test is already marked as failed.
void replaceOnce(std::string& text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

TEST(WhisperModelFolder, ConvertedVariantHoldsTheModelsTheirFeaturesAndTheTokenizer)
{
    const auto& model = WhisperMicroModel::shared();
    EXPECT_EQ(model.variant.filename(), "openai_whisper-base"); // width 64 is no named size
    for (const char* file : {"tokenizer.json", "tokenizer_config.json", "MelSpectrogram.mlmodelc/model.json",
                             "AudioEncoder.mlmodelc/weights.bin", "TextDecoder.mlmodelc/weights.bin"}) {
        EXPECT_TRUE(fs::is_regular_file(model.variant / file)) << file;
    }
    EXPECT_FALSE(fs::exists(model.variant / "TextDecoderContextPrefill.mlmodelc"));
    // The shapes depend on each other: 480000 samples make 3000 mel frames, 160 samples each, and
    // the encoder halves those to 1500 positions. Its 64 channels are the micro model's width.
    EXPECT_EQ(shapeOf(*model.mel, true, "audio"), (std::vector<std::int64_t>{480000}));
    EXPECT_EQ(shapeOf(*model.mel, false, "melspectrogram_features"), (std::vector<std::int64_t>{1, 80, 1, 3000}));
    EXPECT_EQ(shapeOf(*model.encoder, false, "encoder_output_embeds"), (std::vector<std::int64_t>{1, 64, 1, 1500}));
    EXPECT_EQ(shapeOf(*model.decoder, true, "key_cache"), (std::vector<std::int64_t>{1, 128, 1, 224}));
    EXPECT_EQ(shapeOf(*model.decoder, true, "decoder_key_padding_mask"), (std::vector<std::int64_t>{1, 224}));
    EXPECT_EQ(shapeOf(*model.decoder, false, "logits"), (std::vector<std::int64_t>{1, 1, 51865}));
    // One decoding step yields the keys of one position, to be placed among the 224 of key_cache;
    // the channel count must therefore be the same 128 in both.
    EXPECT_EQ(shapeOf(*model.decoder, false, "key_cache_updates"), (std::vector<std::int64_t>{1, 128, 1, 1}));
    EXPECT_EQ(shapeOf(*model.decoder, false, "alignment_heads_weights"), (std::vector<std::int64_t>{1, 1500}));
}

// A braced list of one JSON value is a one-element array for some compilers and a copy of the
// value for others: every feature list the converter writes must be a list whatever built it.
TEST(WhisperModelFolder, ConvertedFeatureListsAreListsEvenOfOneFeature)
{
    const auto& model = WhisperMicroModel::shared();
    for (const char* name : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
        const auto document = readJson(model.variant / (std::string(name) + ".mlmodelc") / "model.json");
        for (const char* key : {"inputs", "outputs"}) {
            // Fatal, because iterating over a JSON object would visit its values, and the loop
            // below would then report each of them instead of the real cause.
            ASSERT_TRUE(document[key].is_array()) << name << " " << key;
            for (const auto& feature : document[key]) {
                EXPECT_TRUE(feature.is_object() && feature.contains("name")) << name << " " << key;
            }
        }
        // The mel and encoder models have a single input, which is the case where a braced list
        // could collapse into the bare object.
        EXPECT_EQ(document["inputs"].size(), std::string(name) == "TextDecoder" ? 7U : 1U) << name;
    }
}

TEST(WhisperModelFolder, VariantNamesFollowVocabularyAndWidth)
{
    struct Case {
        std::int64_t vocabulary;
        std::int64_t width;
        const char* name;
    };
    // Vocabulary and width decide together. 51864 adds ".en"; 51866 means large-v3 even at width
    // 384; 1280 is large-v2 with 51865, yet with 51864 it falls back to base.en. A width without a
    // name, such as 700, and the unfamiliar vocabulary 50000 give plain "base".
    for (const Case& c : {Case{51865, 384, "tiny"}, Case{51864, 384, "tiny.en"}, Case{51865, 768, "small"},
                          Case{51864, 1024, "medium.en"}, Case{51864, 1280, "base.en"}, Case{51865, 1280, "large-v2"},
                          Case{51866, 384, "large-v3"}, Case{51865, 700, "base"}, Case{50000, 512, "base"}}) {
        EXPECT_EQ(WhisperConverter::variantName(c.vocabulary, c.width), c.name) << c.vocabulary << " " << c.width;
    }
}

TEST(WhisperModelFolder, CheckpointWithoutAlignmentHeadsInFloat16ConvertsAndDecodes)
{
    TemporaryDirectory scratch("whisper-f16");
    auto dimensions = WhisperMicroModel::microDimensions();
    // One layer on each side keeps the checkpoint small; the width stays 64, which the encoder
    // output built below relies on.
    dimensions.decoderLayers = 1;
    dimensions.encoderLayers = 1;
    WhisperCheckpointGenerator{.dimensions = dimensions, .alignmentHeads = {}, .seed = 3, .dtype = "F16"}.write(
        scratch / "in");
    const SafetensorsFile file(scratch / "in" / "model.safetensors");
    // Makes sure the source really is float16; otherwise the test could pass without ever
    // converting such a checkpoint.
    EXPECT_EQ(file.entry("model.decoder.embed_tokens.weight").dtype, "F16");

    const auto variant =
        WhisperConverter{.checkpoint = scratch / "in", .tokenizerFolder = testsupport::fixtureTokenizerFolder()}
            .convert(scratch / "out");
    // A registry of its own, filled before the load, since load finds the Whisper model kinds
    // through it.
    MLModelKindRegistry kinds;
    registerWhisperModelKinds(kinds);
    const auto decoder = MLModel::load(variant / "TextDecoder.mlmodelc", {}, kinds);
    // Without alignment heads the output must be left out of the description altogether, and a
    // step must return an empty alignment rather than one of zeros.
    EXPECT_FALSE(decoder->modelDescription().outputDescriptionsByName.contains("alignment_heads_weights"));
    // Stands in for an encoder result. Only the sizes of the step's outputs are checked, so its
    // contents don't matter and no encoder has to run.
    auto encoded =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 64, 1, 1500}, MLMultiArrayDataType::float16);
    DecoderSession session(decoder, encoded);
    const auto step = session.step(50258);
    EXPECT_EQ(step.logits.size(), 51865u);
    EXPECT_TRUE(step.alignment.empty());
}

// Under an open umask, and from a tokenizer anyone may write, every file of the converted folder
// is its owner's only: streams follow the umask and copies keep their source's mode.
TEST(WhisperModelFolder, EveryFileOfAConvertedFolderIsTheOwnersOnlyWhateverTheUmask)
{
    // A umask of 000 takes no permission away, so a file created without an explicit restriction
    // would show up as readable by others. The umask belongs to the whole process, and this object
    // has to live until the conversion is over.
    const testsupport::ScopedUmask open(000);
    TemporaryDirectory scratch("whisper-modes");
    const auto& micro = WhisperMicroModel::shared();
    const auto tokenizer = scratch / "tokenizer";
    fs::create_directories(tokenizer);
    // The fixture files are copied first so that their modes can be opened to 0777 without
    // touching the fixture. A converter that kept the source's mode would carry 0777 into its
    // output.
    for (const auto name : WhisperConverter::kTokenizerFiles) {
        fs::copy_file(testsupport::fixtureTokenizerFolder() / name, tokenizer / name);
        fs::permissions(tokenizer / name, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    }
    const auto variant = WhisperConverter{.checkpoint = micro.checkpoint, .tokenizerFolder = tokenizer}.convert(
        scratch / "out");

    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(variant)) {
        // symlink_status describes the entry itself, so a link would not be judged by its target.
        // The mask leaves the nine read, write and execute bits for the comparison.
        const auto mode = entry.symlink_status().permissions() & fs::perms::all;
        if (entry.is_directory()) {
            EXPECT_EQ(mode, Paths::privateFolderPermissions) << entry.path();
        } else {
            ++files;
            EXPECT_EQ(mode, Paths::privateFilePermissions) << entry.path();
        }
    }
    // The count keeps the loop from passing on a folder with files missing, and catches an extra
    // file such as a leftover temporary one.
    EXPECT_EQ(files, WhisperConverter::variantFiles().size() + 1) << "the models, the tokenizer and the manifest";
    // The iterator visits what is inside the folder but not the folder itself.
    EXPECT_EQ(fs::status(variant).permissions() & fs::perms::all, Paths::privateFolderPermissions);
}

TEST(WhisperModelFolder, HalfPrecisionWeightsHalveTheFolderAndKeepTheGreedyTokens)
{
    const auto& half = WhisperMicroModel::shared();
    TemporaryDirectory scratch("whisper-f32");
    // Converts the shared model's own checkpoint again, so the stored weight type is the only
    // intended difference between the two folders.
    const auto single = WhisperConverter{.checkpoint = half.checkpoint,
                                         .tokenizerFolder = testsupport::fixtureTokenizerFolder(),
                                         .variant = std::nullopt,
                                         .weightType = MLMultiArrayDataType::float32}
                            .convert(scratch.path());
    for (const char* model : {"AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
        // An exact factor of two holds only while weights.bin consists of weight values alone: a
        // header or padding of fixed size would break the equality.
        EXPECT_EQ(fs::file_size(single / model / "weights.bin"),
                  2 * fs::file_size(half.variant / model / "weights.bin"))
            << model;
    }

    std::vector<float> audio(480000);
    // The phase restarts every 7919 samples, which makes the signal more than a single tone. It
    // also keeps the sine's argument below 246, where a float still resolves it finely; without
    // the restart it would grow to about 14880.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(0.031f * static_cast<float>(i % 7919));
    const auto mel = runMel(*half.mel, audio);
    const auto widened = greedyTokens(half.encoder, half.decoder, mel, 24);
    const auto full = greedyTokens(MLModel::load(single / "AudioEncoder.mlmodelc", {}, half.kinds),
                                   MLModel::load(single / "TextDecoder.mlmodelc", {}, half.kinds), mel, 24);
    // The tokens must match exactly, but the logits need not: small rounding differences are
    // allowed as long as the same token wins at each of the steps.
    EXPECT_EQ(widened, full);
}

TEST(WhisperModelFolder, WeightsOnAFullDiskFailAsNotEnoughSpace)
{
    // On Linux, writes to /dev/full fail with "no space left on device", so no disk has to be
    // filled.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
    try {
        WhisperWeightsWriter writer("/dev/full", MLMultiArrayDataType::float16);
        // 1048576 values make 2 MiB in float16, far more than a usual stream buffer holds. Whether
        // the error surfaces in add or only in finish, both calls are inside the try block.
        const std::vector<float> values(1 << 20, 1.0f);
        writer.add("w", {1 << 20}, values);
        writer.finish();
        ADD_FAILURE() << "wrote to a full disk";
    } catch (const WhisperConversionError& error) {
        EXPECT_EQ(error.errorCase(), WhisperConversionError::Case::notEnoughSpace) << error.what();
        EXPECT_NE(std::string(error.what()).find("/dev/full"), std::string::npos) << error.what();
    }
}

// A disk that fills up while the tokenizer is copied in (the conversion's first write): that is a
// full disk too, not a write that failed for some other reason.
TEST(WhisperModelFolder, ATokenizerCopyOnADiskThatFillsFailsAsNotEnoughSpace)
{
    const WhisperConverter converter{.checkpoint = WhisperMicroModel::shared().checkpoint,
                                     .tokenizerFolder = testsupport::fixtureTokenizerFolder()};
    // Half the size of tokenizer.json: the disk can be written to at first, but it cannot hold the
    // whole file, so the copy fails partway and not at creation.
    testsupport::SmallDisk disk(fs::file_size(*converter.tokenizerFolder / "tokenizer.json") / 2);
    // Where such a disk can't be set up, the test is skipped with the reason given, not failed.
    if (disk.skipReason()) GTEST_SKIP() << *disk.skipReason();
    try {
        converter.convert(disk.path());
        ADD_FAILURE() << "converted onto a disk without room for the tokenizer";
    } catch (const WhisperConversionError& error) {
        EXPECT_EQ(error.errorCase(), WhisperConversionError::Case::notEnoughSpace) << error.what();
        EXPECT_NE(std::string(error.what()).find("tokenizer.json"), std::string::npos) << error.what();
    }
}

TEST(WhisperModelFolder, ConversionNamesTheFileThatIsMissingOrMalformed)
{
    TemporaryDirectory scratch("whisper-bad-checkpoint");
    auto dimensions = WhisperMicroModel::microDimensions();
    dimensions.decoderLayers = 1;
    dimensions.encoderLayers = 1;
    const fs::path tokenizer = testsupport::fixtureTokenizerFolder();
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        const char* file;
    };
    // Each damage acts on a freshly generated checkpoint, and the file is the one the message must
    // name. With decoder_ffn_dim changed to 512 the config is still valid by itself; the mismatch
    // appears when the tensors are read, so the weights file is named. The last case damages
    // nothing: no tokenizer folder is passed, and the error must point to tokenizer.json inside
    // the checkpoint folder.
    const std::vector<Case> cases{
        {"no config", [](const fs::path& p) { fs::remove(p / "config.json"); }, "config.json"},
        {"config without width",
         [](const fs::path& p) {
             auto json = readJson(p / "config.json");
             json.erase("d_model");
             writeJson(p / "config.json", json);
         },
         "config.json"},
        {"truncated weights", [](const fs::path& p) { fs::resize_file(p / "model.safetensors", 4000); },
         "model.safetensors"},
        {"wider config than weights",
         [](const fs::path& p) {
             auto json = readJson(p / "config.json");
             json["decoder_ffn_dim"] = 512;
             writeJson(p / "config.json", json);
         },
         "model.safetensors"},
        {"no tokenizer", [](const fs::path&) {}, "tokenizer.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The description doubles as the folder name, so it must be unique among the cases and
        // valid in a path.
        const fs::path in = scratch / c.what;
        WhisperCheckpointGenerator{.dimensions = dimensions, .alignmentHeads = {}, .seed = 5}.write(in);
        c.damage(in);
        // This case is recognised by its text. Rewording the entry above without changing this
        // line would pass the tokenizer, and the conversion would succeed.
        const bool withTokenizer = std::string(c.what) != "no tokenizer";
        try {
            WhisperConverter{.checkpoint = in,
                             .tokenizerFolder = withTokenizer ? std::optional(tokenizer) : std::nullopt}
                .convert(scratch / "out");
            ADD_FAILURE() << "converted";
        } catch (const WhisperConversionError& error) {
            // All these failures, the absent tokenizer included, share one error case; the path in
            // the message is what tells them apart.
            EXPECT_EQ(error.errorCase(), WhisperConversionError::Case::malformedCheckpoint) << error.what();
            EXPECT_NE(std::string(error.what()).find((in / c.file).string()), std::string::npos) << error.what();
        }
    }
    // All cases convert into the same folder, so one check after the loop catches what any of them
    // left. The folder may be absent or empty.
    EXPECT_TRUE(!fs::exists(scratch / "out") || fs::is_empty(scratch / "out"))
        << "a failed conversion left files behind";
}

// A copy of one converted model folder, damaged, must fail to load with an error naming the
// damaged file.
TEST(WhisperModelFolder, MalformedModelFoldersFailToLoadNamingTheFile)
{
    const auto& model = WhisperMicroModel::shared();
    TemporaryDirectory scratch("whisper-bad-folder");
    // Turns an edit of the parsed model.json into a damage function on a folder. The returned
    // function keeps its own copy of edit, because it runs long after this call has returned.
    const auto editModel = [](std::function<void(nlohmann::json&)> edit) {
        return [edit](const fs::path& folder) {
            auto json = readJson(folder / "model.json");
            edit(json);
            writeJson(folder / "model.json", json);
        };
    };
    // For damage that has to be made in the text: a number like 1e999 does not fit a double, so
    // the JSON library could neither hold it nor write it out.
    const auto editText = [](std::function<void(std::string&)> edit) {
        return [edit](const fs::path& folder) {
            std::string text = readJson(folder / "model.json").dump(); // compact, so edits can match
            edit(text);
            std::ofstream(folder / "model.json", std::ios::trunc) << text;
        };
    };
    // Returns a reference into the document, so assigning through it changes the JSON that is
    // written back.
    const auto weightNamed = [](nlohmann::json& json, const std::string& name) -> nlohmann::json& {
        for (auto& weight : json["weights"]) {
            if (weight["name"] == name) return weight;
        }
        // A renamed tensor stops the test here. Otherwise the edit would change nothing, and the
        // case would no longer test what it describes.
        throw std::logic_error("no weight " + name);
    };
    struct Case {
        const char* what;
        const char* model;
        std::function<void(const fs::path&)> damage;
        const char* file;
    };
    // The file named is where the loader notices the problem, not always the one edited: a
    // tensor's wrong shape or name is changed in model.json but reported against weights.bin.
    // Descriptions and parameters are reported against model.json. The mel window of 1000 samples
    // is 6.25 frames of 160, hence no whole number.
    const std::vector<Case> cases{
        {"missing model.json", "TextDecoder", [](const fs::path& f) { fs::remove(f / "model.json"); }, "model.json"},
        {"weights shorter than declared", "TextDecoder",
         [](const fs::path& f) { fs::resize_file(f / "weights.bin", fs::file_size(f / "weights.bin") / 2); },
         "weights.bin"},
        {"missing weights", "AudioEncoder", [](const fs::path& f) { fs::remove(f / "weights.bin"); }, "weights.bin"},
        {"tensor of the wrong shape", "AudioEncoder", editModel([&](nlohmann::json& j) {
             // The micro model's width is 64, so 63 columns cannot match what the encoder expects
             // of this tensor.
             weightNamed(j, "layers.0.fc1.weight")["shape"] = {256, 63};
         }),
         "weights.bin"},
        {"tensor missing", "TextDecoder",
         editModel([&](nlohmann::json& j) { weightNamed(j, "layer_norm.bias")["name"] = "renamed"; }), "weights.bin"},
        {"feature of the wrong shape", "TextDecoder", editModel([](nlohmann::json& j) {
             // The input is picked by position: if the converter orders its inputs differently,
             // this edits another feature.
             j["inputs"][2]["shape"] = {1, 64, 1, 224};
         }),
         "model.json"},
        {"parameters without a width", "AudioEncoder",
         editModel([](nlohmann::json& j) { j["parameters"].erase("d_model"); }), "model.json"},
        {"alignment head beyond the decoder", "TextDecoder", editModel([](nlohmann::json& j) {
             j["parameters"]["alignment_heads"] = {{5, 0}};
         }),
         "model.json"},
        {"mel window not a whole number of frames", "MelSpectrogram",
         editModel([](nlohmann::json& j) { j["inputs"][0]["shape"] = {1000}; }), "model.json"},
        {"feature type that is no text", "MelSpectrogram",
         editModel([](nlohmann::json& j) { j["inputs"][0]["type"] = 5; }), "model.json"},
        {"parameter of another type", "AudioEncoder",
         editModel([](nlohmann::json& j) { j["parameters"]["d_model"] = "wide"; }), "model.json"},
        {"number beyond any type", "MelSpectrogram",
         editText([](std::string& text) { replaceOnce(text, "\"formatVersion\":1", "\"formatVersion\":1e999"); }),
         "model.json"},
        {"nesting deeper than any model", "MelSpectrogram", editText([](std::string& text) {
             // The key is inserted at the front of the existing parameters, with the comma joining
             // it to the next one. The brackets balance, so the text is well-formed and only its
             // depth of 100000 can be refused.
             replaceOnce(text, "\"parameters\":{",
                         "\"parameters\":{\"deep\":" + std::string(100000, '[') + std::string(100000, ']') + ",");
         }),
         "model.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = scratch / (std::string(c.what) + ".mlmodelc");
        // Works on a copy, because the shared model's folder serves the other tests too. Each case
        // gets a new folder, so damage does not add up.
        fs::copy(model.variant / (std::string(c.model) + ".mlmodelc"), folder);
        c.damage(folder);
        try {
            (void)MLModel::load(folder, {}, model.kinds);
            ADD_FAILURE() << "loaded";
        } catch (const MLModelError& error) {
            // The full path is required, not just the file name, so that the message tells which
            // of several model folders is damaged. An exception of another type would escape and
            // fail the test.
            EXPECT_NE(std::string(error.what()).find((folder / c.file).string()), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace platform::testing
