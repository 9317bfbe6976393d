/*
 * Checks how a model name or a folder is resolved to a model path, how tensor dimensions are read
 * from a loaded model's description, and which texts and busy flags belong to the state and
 * compute-unit enums. The path and dimension tests share a fixture that lays out model folders in
 * a temporary directory; for the path lookups, directories and a stub file are enough. The enum
 * tests need no files and walk tables of expected values.
 */
#include "BrackenCore/MLComputeUnitsNames.hpp"
#include "BrackenCore/ModelState.hpp"
#include "BrackenCore/ModelUtilities.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace bracken {
namespace {

namespace fs = std::filesystem;

// googletest constructs a new fixture object for each test, so models made by one test do not
// carry over into the next; FirstModelInAFolder depends on starting with none.
class ModelUtilitiesTest : public ::testing::Test {
protected:
    platform::TemporaryDirectory folder{"model-utilities"};

    // Builds the nested package layout, for example
    // a.mlpackage/Data/com.apple.CoreML/model.mlmodel. With withModelFile false the directories
    // exist without the file, which makes an incomplete package.
    void makePackage(const std::string& name, bool withModelFile = true) const
    {
        const auto data = folder / (name + ".mlpackage") / "Data" / "com.apple.CoreML";
        fs::create_directories(data);
        if (withModelFile) std::ofstream(data / "model.mlmodel") << "{}";
    }
    // An empty directory stands for a compiled model. The path may have several levels, since
    // create_directories makes the parents too.
    void makeCompiled(const fs::path& relative) const { fs::create_directories(folder / relative); }
};

TEST_F(ModelUtilitiesTest, PrefersCompiledOverPackage)
{
    // TextDecoder gets both forms, AudioEncoder a package, MelSpectrogram a package without its
    // model file, and TextDecoderContextPrefill nothing at all.
    makeCompiled("TextDecoder.mlmodelc");
    makePackage("TextDecoder");
    makePackage("AudioEncoder");
    makePackage("MelSpectrogram", false);
    const auto root = folder.path();
    EXPECT_EQ(ModelUtilities::detectModelURL(root, "TextDecoder"), root / "TextDecoder.mlmodelc");
    EXPECT_EQ(ModelUtilities::detectModelURL(root, "AudioEncoder"),
              root / "AudioEncoder.mlpackage/Data/com.apple.CoreML/model.mlmodel");
    // Without a usable package the answer is still the .mlmodelc path although nothing exists
    // there, so a returned path is no proof that the model is present.
    EXPECT_EQ(ModelUtilities::detectModelURL(root, "MelSpectrogram"), root / "MelSpectrogram.mlmodelc");
    EXPECT_EQ(ModelUtilities::detectModelURL(root, "TextDecoderContextPrefill"),
              root / "TextDecoderContextPrefill.mlmodelc");
    EXPECT_EQ(ModelUtilities::detectModelURL(root, "AudioEncoder", false),
              root / "AudioEncoder.mlpackage/Data/com.apple.CoreML/model.mlmodel");
}

TEST_F(ModelUtilitiesTest, RecursiveLookupSearchesBelowTheFolder)
{
    makeCompiled("sub/dir/AudioEncoder.mlmodelc");
    makePackage("TextDecoder");
    const auto root = folder.path();
    EXPECT_EQ(ModelUtilities::detectModelURL(root, "AudioEncoder", true), root / "sub/dir/AudioEncoder.mlmodelc");
    // TextDecoder exists here as a package, yet the recursive lookup answers with the compiled
    // path in the root instead of falling back to the package.
    EXPECT_EQ(ModelUtilities::detectModelURL(root, "TextDecoder", true), root / "TextDecoder.mlmodelc");
    EXPECT_EQ(ModelUtilities::detectModelURL(root / "missing", "TextDecoder", true),
              root / "missing/TextDecoder.mlmodelc");
}

TEST_F(ModelUtilitiesTest, FirstModelInAFolder)
{
    EXPECT_FALSE(ModelUtilities::detectModelURL(folder.path()));
    EXPECT_FALSE(ModelUtilities::detectModelURL(folder / "missing"));
    makePackage("a");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder.path()),
              folder / "a.mlpackage/Data/com.apple.CoreML/model.mlmodel");
    // b comes after a by name, so this shows that the compiled form decides and not the name
    // order.
    makeCompiled("b.mlmodelc");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder.path()), folder / "b.mlmodelc");
}

TEST_F(ModelUtilitiesTest, ReadsDimensionsFromTheDescription)
{
    const auto modelFolder = folder / "TextDecoder.mlmodelc";
    fs::create_directories(modelFolder);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before load reads it.
    std::ofstream(modelFolder / "model.json") << R"({
        "formatVersion": 1, "kind": "scripted",
        "inputs": [{"name": "key_cache", "dataType": "float16", "shape": [1, 1536, 1, 224]},
                   {"name": "temperature", "type": "float64"}],
        "outputs": [{"name": "logits", "dataType": "float16", "shape": [1, 1, 51865]}]
    })";
    const std::shared_ptr<const platform::MLModel> model = platform::MLModel::load(modelFolder);
    EXPECT_EQ(ModelUtilities::getModelOutputDimension(model, "logits", 2), 51865);
    EXPECT_EQ(ModelUtilities::getModelOutputDimention(model, "logits", 2), 51865);
    EXPECT_EQ(ModelUtilities::getModelInputDimension(model, "key_cache", 1), 1536);
    EXPECT_EQ(ModelUtilities::getModelInputDimention(model, "key_cache", 3), 224);
    // Indices count from 0, so a shape of three dimensions ends at index 2; 3 and -1 both give an
    // empty result.
    EXPECT_FALSE(ModelUtilities::getModelOutputDimension(model, "logits", 3));
    EXPECT_FALSE(ModelUtilities::getModelOutputDimension(model, "logits", -1));
    // Each of these gives an empty result for its own reason: logits is an output, Key_cache
    // differs in case, temperature has no shape, and the last model is null.
    EXPECT_FALSE(ModelUtilities::getModelInputDimension(model, "logits", 0));
    EXPECT_FALSE(ModelUtilities::getModelInputDimension(model, "Key_cache", 0));
    EXPECT_FALSE(ModelUtilities::getModelInputDimension(model, "temperature", 0));
    EXPECT_FALSE(ModelUtilities::getModelInputDimension(nullptr, "key_cache", 0));
}

TEST(ModelState, DescriptionsAndBusyFlags)
{
    struct Case {
        ModelState state;
        const char* text;
        bool busy;
    };
    // The prewarming states read Specializing and Specialized, so the text cannot be derived from
    // the enumerator's name.
    const Case cases[] = {
        {ModelState::unloading, "Unloading", true},     {ModelState::unloaded, "Unloaded", false},
        {ModelState::loading, "Loading", true},         {ModelState::loaded, "Loaded", false},
        {ModelState::prewarming, "Specializing", true}, {ModelState::prewarmed, "Specialized", false},
        {ModelState::downloading, "Downloading", true}, {ModelState::downloaded, "Downloaded", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(c.state), c.text);
        EXPECT_EQ(isBusy(c.state), c.busy) << c.text;
    }
}

TEST(MLComputeUnitsNames, DescriptionAndDisplayName)
{
    using platform::MLComputeUnits;
    struct Case {
        MLComputeUnits units;
        const char* description;
        const char* displayName;
    };
    // The row with the cast value 9 pins the fallback texts.
    const Case cases[] = {
        {MLComputeUnits::cpuOnly, "cpuOnly", "CPU"},
        {MLComputeUnits::cpuAndGPU, "cpuAndGPU", "GPU"},
        {MLComputeUnits::all, "all", "All"},
        {MLComputeUnits::cpuAndNeuralEngine, "cpuAndNeuralEngine", "Neural Engine"},
        {static_cast<MLComputeUnits>(9), "unknown", "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(description(c.units), c.description);
        EXPECT_EQ(displayName(c.units), c.displayName);
    }
}

} // namespace
} // namespace bracken
