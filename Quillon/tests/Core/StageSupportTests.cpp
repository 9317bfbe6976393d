/*
 * Checks the JSON form of an audio channel mode, the life cycle of a model holder and the default
 * configuration. The tests share no state. The model test writes a scripted model into a temporary
 * folder and then loads, fails to load, prewarms and unloads through one holder, so each of its
 * steps starts from what the step before left.
 */
#include "Quillon/Core/Audio/AudioInputConfig.hpp"
#include "Quillon/Core/WhisperMLModel.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"

using quillon::AudioInputConfig;
using Json = nlohmann::ordered_json;

TEST(AudioInputConfig, ChannelModeCoding)
{
    const struct {
        AudioInputConfig::ChannelMode mode;
        const char* json;
    } cases[] = {
        {AudioInputConfig::SumChannels{}, R"({"sumChannels":{}})"},
        {AudioInputConfig::SumChannels{std::vector<int>{0, 2}}, R"({"sumChannels":{"_0":[0,2]}})"},
        {AudioInputConfig::SpecificChannel{1}, R"({"specificChannel":{"_0":1}})"},
    };
    // The text is compared character by character in both directions. An absent channel list is
    // written as an empty object, not as null, while a given list goes under `_0`.
    for (const auto& c : cases) {
        EXPECT_EQ(AudioInputConfig::toJson(c.mode).dump(), c.json);
        EXPECT_EQ(AudioInputConfig::channelModeFromJson(Json::parse(c.json)), c.mode);
    }
    // A mode is an object with exactly one known key, so no key, two keys and an unknown key are
    // all refused.
    for (const char* bad : {R"({})", R"({"sumChannels":{},"specificChannel":{"_0":1}})", R"({"other":{}})"}) {
        EXPECT_THROW(AudioInputConfig::channelModeFromJson(Json::parse(bad)), nlohmann::json::type_error) << bad;
    }
}

namespace {

// The compiled model is a folder, which must exist before the stream can create a file in it. The
// stream is a temporary, so the file is closed and complete before the location is returned.
std::filesystem::path writeScriptedModel(const std::filesystem::path& folder, const std::string& name)
{
    const auto location = folder / (name + ".mlmodelc");
    std::filesystem::create_directories(location);
    std::ofstream(location / "model.json") << R"({
        "formatVersion": 1, "kind": "scripted",
        "inputs": [{"name": "audio", "dataType": "float32", "shape": [480000]}],
        "outputs": [{"name": "melspectrogram_features", "dataType": "float16", "shape": [1, 80, 1, 3000]}]
    })";
    return location;
}

} // namespace

TEST(WhisperMLModel, LoadPrewarmAndUnload)
{
    const platform::TemporaryDirectory folder;
    const auto location = writeScriptedModel(folder.path(), "MelSpectrogram");
    quillon::WhisperMLModel holder;
    EXPECT_EQ(holder.modelState(), bracken::ModelState::unloaded);

    holder.loadModel(location, platform::MLComputeUnits::cpuAndGPU, false);
    ASSERT_EQ(holder.modelState(), bracken::ModelState::loaded);
    EXPECT_EQ(holder.model()->configuration().computeUnits, platform::MLComputeUnits::cpuAndGPU);

    // Kept for comparison: a load that throws must leave the earlier model in place.
    const auto loaded = holder.model();
    EXPECT_THROW(holder.loadModel(folder.path() / "Missing.mlmodelc", platform::MLComputeUnits::cpuOnly, false),
                 platform::MLModelError);
    EXPECT_EQ(holder.model(), loaded);

    // With the last argument true the model is loaded just to warm it up. The holder ends
    // unloaded, although it held a model before the call.
    holder.loadModel(location, platform::MLComputeUnits::cpuOnly, true);
    EXPECT_EQ(holder.modelState(), bracken::ModelState::unloaded);

    holder.loadModel(location, platform::MLComputeUnits::cpuOnly, false);
    holder.unloadModel();
    EXPECT_FALSE(holder.model());
}

#include "Quillon/Core/QuillonConfig.hpp"

TEST(QuillonConfig, EmptyConfigurationUsesTheDefaults)
{
    const quillon::QuillonConfig config;
    EXPECT_FALSE(config.modelFolder);
    EXPECT_FALSE(config.textDecoder);
    EXPECT_FALSE(config.verbose);
    const quillon::ModelComputeOptions defaults;
    EXPECT_EQ(defaults.melCompute, platform::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(defaults.audioEncoderCompute, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(defaults.textDecoderCompute, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(defaults.prefillCompute, platform::MLComputeUnits::cpuOnly);
}
