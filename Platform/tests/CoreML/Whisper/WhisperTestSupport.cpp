/*
 * Builds a small random-weight speech model on disk and gives tests the means to run it. One
 * shared fixture generates a checkpoint, converts it and loads the mel, encoder and decoder
 * models. Audio then passes through the mel model and the encoder, whose output a decoder session
 * keeps while it takes tokens one by one and carries the key and value caches between steps. Raw
 * float files and a shell command exchange data with the Python reference.
 */
#include "WhisperTestSupport.hpp"

#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"
#include "Platform/CoreML/Whisper/WeightPrecision.hpp"
#include "Platform/CoreML/Whisper/WhisperCheckpointGenerator.hpp"
#include "Platform/CoreML/Whisper/WhisperConverter.hpp"
#include "Platform/CoreML/Whisper/WhisperModelKinds.hpp"
#include "Platform/Foundation/Env.hpp"
#include "TestSupport/FixtureTokenizer.hpp"
#include "TestSupport/SourceFolder.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace platform::testing {

// Values lie in [-1, 1), and a given seed repeats its sequence with the same standard library.
std::vector<float> randomValues(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> values(count);
    for (float& value : values) value = uniform(generator);
    return values;
}

WhisperDimensions WhisperMicroModel::microDimensions()
{
    return WhisperDimensions::micro();
}

AlignmentHeads WhisperMicroModel::microAlignmentHeads()
{
    return {{1, 0}, {1, 2}};
}

// Built on the first call and kept until exit, so the tests of one process pay for generation and
// conversion once. Initialisation of a local static is thread-safe.
const WhisperMicroModel& WhisperMicroModel::shared()
{
    static const WhisperMicroModel model;
    return model;
}

// The initialiser of checkpoint reads directory, so directory must stay declared ahead of it:
// members are initialised in declaration order, not in the order written here.
WhisperMicroModel::WhisperMicroModel() : checkpoint(directory / "checkpoint"), dimensions(microDimensions())
{
    // The fixed seed keeps the weights the same from run to run, so tolerances and token
    // comparisons don't shift between runs.
    WhisperCheckpointGenerator{.dimensions = dimensions, .alignmentHeads = microAlignmentHeads(), .seed = 7}.write(
        checkpoint);
    variant =
        WhisperConverter{.checkpoint = checkpoint, .tokenizerFolder = testsupport::fixtureTokenizerFolder()}.convert(
            directory / "models");
    // Registration comes before the loads, since each of them is handed kinds.
    registerWhisperModelKinds(kinds);
    mel = MLModel::load(variant / "MelSpectrogram.mlmodelc", {}, kinds);
    encoder = MLModel::load(variant / "AudioEncoder.mlmodelc", {}, kinds);
    decoder = MLModel::load(variant / "TextDecoder.mlmodelc", {}, kinds);
}

std::shared_ptr<MLModel> WhisperMicroModel::encoderIn(const char* weights) const
{
    // The override is a named local so that it outlives the load in the return statement; a
    // temporary would be gone before the load began.
    const Env::Override chosen{{whisper::kWeightPrecisionVariable, weights}};
    return MLModel::load(variant / "AudioEncoder.mlmodelc", {}, kinds);
}

std::shared_ptr<MLModel> WhisperMicroModel::encoderAtTheLevelInUse() const
{
    // With nullopt in place of a value, a precision set in the caller's environment doesn't decide
    // this load.
    const Env::Override unset{{whisper::kWeightPrecisionVariable, std::nullopt}};
    return MLModel::load(variant / "AudioEncoder.mlmodelc", {}, kinds);
}

DecoderSession::DecoderSession(std::shared_ptr<MLModel> decoder, std::shared_ptr<MLMultiArray> encoderOutput)
    : decoder_(std::move(decoder)), encoderOutput_(std::move(encoderOutput))
{
    // Cache sizes come from the model's own description: channels on axis 1, token slots on axis
    // 3. The parameter has been moved from by now, so this must read decoder_.
    const auto& shape =
        decoder_->modelDescription().inputDescriptionsByName.at("key_cache").multiArrayConstraint->shape;
    embed_ = shape[1];
    cacheSize_ = shape[3];
    keyCache_ = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float16);
    valueCache_ = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float16);
    updateMask_ = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, cacheSize_}, MLMultiArrayDataType::int32);
    paddingMask_ =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, cacheSize_}, MLMultiArrayDataType::float16);
    // Slots not yet filled hold -10000, which float16 represents exactly; slots in use hold 0.
    // Slot 0 is opened here because the first step already attends to its own position.
    for (std::int64_t s = 0; s < cacheSize_; ++s) paddingMask_->setValue(s, -10000.0);
    paddingMask_->setValue(0, 0.0);
    updateMask_->setValue(0, 1.0);
}

// Runs one token at position_ and then stores its keys and values, so the next call sees the whole
// prefix. Tokens must come in sequence, and a session has room for cacheSize_ of them.
DecoderSession::Step DecoderSession::step(std::int32_t token)
{
    auto ids = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    ids->setValue(0, token);
    // The number of tokens already cached, which is also the slot this token will take: 0 on the
    // first step.
    length->setValue(0, static_cast<double>(position_));
    const MLDictionaryFeatureProvider inputs(std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>{
        {"input_ids", ids},
        {"cache_length", length},
        {"key_cache", keyCache_},
        {"value_cache", valueCache_},
        {"kv_cache_update_mask", updateMask_},
        {"encoder_output_embeds", encoderOutput_},
        {"decoder_key_padding_mask", paddingMask_},
    });
    const auto outputs = decoder_->prediction(inputs);
    Step result{.logits = asFloats(*outputs->featureValue("logits")->multiArrayValue()), .alignment = {}};
    // A decoder without this output leaves the alignment empty.
    if (const auto alignment = outputs->featureValue("alignment_heads_weights")) {
        result.alignment = asFloats(*alignment->multiArrayValue());
    }
    const auto keys = outputs->featureValue("key_cache_updates")->multiArrayValue()->values<Float16>();
    const auto values = outputs->featureValue("value_cache_updates")->multiArrayValue()->values<Float16>();
    auto keyCache = keyCache_->values<Float16>();
    auto valueCache = valueCache_->values<Float16>();
    // The updates hold one value per channel, while the caches are channel-major with cacheSize_
    // slots in a row. With 8 slots, channel 2 at position 5 goes to element 2 * 8 + 5 = 21.
    for (std::int64_t c = 0; c < embed_; ++c) {
        keyCache[static_cast<std::size_t>(c * cacheSize_ + position_)] = keys[static_cast<std::size_t>(c)];
        valueCache[static_cast<std::size_t>(c * cacheSize_ + position_)] = values[static_cast<std::size_t>(c)];
    }
    // The update mask marks just the slot to be written next, so its 1 moves along, while the
    // padding mask keeps earlier slots open. After the first step slot 1 is marked for update and
    // slots 0 and 1 are both visible. Once the last slot is filled there is no next one to open.
    updateMask_->setValue(position_, 0.0);
    ++position_;
    if (position_ < cacheSize_) {
        updateMask_->setValue(position_, 1.0);
        paddingMask_->setValue(position_, 0.0);
    }
    return result;
}

std::shared_ptr<MLMultiArray> runMel(const MLModel& mel, const std::vector<float>& audio)
{
    auto input = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{static_cast<std::int64_t>(audio.size())},
                                                MLMultiArrayDataType::float32);
    std::copy(audio.begin(), audio.end(), input->values<float>().begin());
    const MLDictionaryFeatureProvider inputs(
        std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>{{"audio", input}});
    return mel.prediction(inputs)->featureValue("melspectrogram_features")->multiArrayValue();
}

std::shared_ptr<MLMultiArray> runEncoder(const MLModel& encoder, std::shared_ptr<MLMultiArray> mel)
{
    const MLDictionaryFeatureProvider inputs(
        std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>{{"melspectrogram_features", std::move(mel)}});
    return encoder.prediction(inputs)->featureValue("encoder_output_embeds")->multiArrayValue();
}

// Reads through value() instead of a typed view, so callers needn't know the element type; float16
// outputs widen to float without loss.
std::vector<float> asFloats(const MLMultiArray& array)
{
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i)
        values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

// Feeds the four prompt tokens, of which only the last one's logits matter, then takes the largest
// logit each time; a tie goes to the lowest token id. The end token doesn't stop the loop, so the
// result has exactly count tokens. Each pick is fed back, the last included, so the cache needs
// count + 4 slots: 28 for a count of 24.
std::vector<std::int32_t> greedyTokens(std::shared_ptr<MLModel> encoder, std::shared_ptr<MLModel> decoder,
                                       const std::shared_ptr<MLMultiArray>& mel, std::size_t count)
{
    DecoderSession session(std::move(decoder), runEncoder(*encoder, mel));
    DecoderSession::Step step;
    for (const std::int32_t token : {50258, 50259, 50359, 50363}) step = session.step(token);
    std::vector<std::int32_t> tokens;
    while (tokens.size() < count) {
        const auto best = std::max_element(step.logits.begin(), step.logits.end()) - step.logits.begin();
        tokens.push_back(static_cast<std::int32_t>(best));
        step = session.step(tokens.back());
    }
    return tokens;
}

// Expects bare floats in the host's byte order, with no header. The count is rounded down, so a
// 10-byte file yields two values.
std::vector<float> readFloats(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::vector<float> values(std::filesystem::file_size(path) / sizeof(float));
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    return values;
}

void writeFloats(const std::filesystem::path& path, const std::vector<float>& values)
{
    // The stream closes on return, so its data is flushed before a reference process opens the
    // file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(float)));
}

std::optional<std::string> numpyPython()
{
    // Debian's interpreter first: its numpy comes from python3-numpy even when another
    // python3 is first on PATH.
    for (const std::string candidate : {"/usr/bin/python3", "python3"}) {
        // A missing interpreter and a missing numpy both give a nonzero status, so one probe
        // covers both.
        const std::string probe = candidate + " -c 'import numpy' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) return candidate;
    }
    return std::nullopt;
}

// Waits for the script to end, so its output files can be read once this returns true, which means
// exit status 0. The single quotes keep paths with spaces whole; arguments must not contain a
// single quote themselves.
bool runReference(const std::string& python, const std::vector<std::string>& arguments)
{
    std::string command =
        python + " '" + (testsupport::sourceFolder() / "Platform/tests/CoreML/Whisper/reference.py").string() + "'";
    for (const auto& argument : arguments) command += " '" + argument + "'";
    return std::system(command.c_str()) == 0;
}

} // namespace platform::testing
