/*
 * Runs models through their whole life: a JSON description is written to a folder, MLModel::load
 * reads it and picks a predictor factory by its "kind", and prediction() checks and converts the
 * inputs before the predictor sees them. Most tests use the "scripted" kind, whose outputs follow
 * from rules in the JSON, so expected values can be worked out by hand. Others register a kind in
 * a local MLModelKindRegistry to look at what a factory or predictor receives. The failure tests
 * check the error code or that the message names the folder, and the last test shares one model
 * between threads.
 */
#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"
#include "Platform/CoreML/MLModel.hpp"
#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/CoreML/ScriptedPredictor.hpp"
#include "Platform/tests/CoreML/ModelFolderFixture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace platform {
namespace {

using nlohmann::json;
using testsupport::writeFile;

// Also the first token id outside the logits: ids run from 0 to 63, and a malformed case below
// uses 64 as a peak for that reason.
constexpr std::int64_t kVocabulary = 64;
constexpr std::int64_t kCache = 8;

json feature(const std::string& name, const std::string& dataType, std::vector<std::int64_t> shape)
{
    return {{"name", name}, {"type", "multiArray"}, {"dataType", dataType}, {"shape", shape}};
}

// A small decoder whose logits peak at a scripted token for each cache_length.
json scriptedDecoder()
{
    // Logits are -10 everywhere except for a 10 at tokens[cache_length]; beyond the end of the
    // list the last token repeats, so lengths 2, 3 and 7 all peak at 9. The key_cache_updates
    // output repeats the cache length in each element, which shows that an input reached the rule.
    // The optional output has no rule on purpose and is expected to read as zero.
    return {
        {"formatVersion", 1},
        {"kind", "scripted"},
        {"inputs",
         {feature("input_ids", "int32", {1}), feature("cache_length", "int32", {1}),
          feature("key_cache", "float16", {1, 4, 1, kCache}),
          feature("decoder_key_padding_mask", "float16", {1, kCache})}},
        {"outputs",
         {feature("logits", "float16", {1, 1, kVocabulary}),
          feature("key_cache_updates", "float16", {1, 4, 1, 1}),
          {{"name", "alignment_heads_weights"}, {"dataType", "float16"}, {"shape", {1, 6}}, {"optional", true}}}},
        {"parameters",
         {{"outputs",
           {{"logits",
             {{"fill", -10.0}, {"peaks", {{"input", "cache_length"}, {"tokens", {5, 7, 9}}, {"value", 10.0}}}}},
            {"key_cache_updates", {{"fillFromInput", "cache_length"}}}}}}},
    };
}

std::shared_ptr<MLMultiArray> scalar(MLMultiArrayDataType type, double value)
{
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, type);
    array->setValue(0, value);
    return array;
}

// Builds new arrays on each call, so callers can change them or predict from several threads
// without sharing input. Only cache_length steers the scripted answer. The input_ids value is
// larger than kVocabulary and still accepted, since the description limits shape and data type,
// not values.
MLDictionaryFeatureProvider decoderInputs(std::int64_t cacheLength)
{
    return MLDictionaryFeatureProvider({
        {"input_ids", scalar(MLMultiArrayDataType::int32, 50258)},
        {"cache_length", scalar(MLMultiArrayDataType::int32, static_cast<double>(cacheLength))},
        {"key_cache",
         std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 4, 1, kCache}, MLMultiArrayDataType::float16)},
        {"decoder_key_padding_mask",
         std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, kCache}, MLMultiArrayDataType::float16)},
    });
}

// The strict comparison keeps the lowest index when values tie. An array with one element, or
// none, gives 0.
std::int64_t argmax(const MLMultiArray& logits)
{
    std::int64_t best = 0;
    for (std::int64_t i = 1; i < logits.count(); ++i) {
        if (logits.value(i) > logits.value(best)) best = i;
    }
    return best;
}

class MLModelTest : public testing::ModelFolderFixture {};

TEST_F(MLModelTest, DescribesItsFeatures)
{
    // Passes a configuration explicitly to show that the model keeps it and hands it back.
    const auto model = MLModel::load(writeModel("TextDecoder", scriptedDecoder()),
                                     MLModelConfiguration{.computeUnits = MLComputeUnits::cpuAndNeuralEngine});
    const auto& description = model->modelDescription();
    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    ASSERT_EQ(description.inputDescriptionsByName.size(), 4u);
    const auto& keyCache = description.inputDescriptionsByName.at("key_cache");
    EXPECT_EQ(keyCache.type, MLFeatureType::multiArray);
    // Asserted, not just expected, because the next lines dereference the constraint.
    ASSERT_TRUE(keyCache.multiArrayConstraint);
    EXPECT_EQ(keyCache.multiArrayConstraint->shape, (std::vector<std::int64_t>{1, 4, 1, kCache}));
    EXPECT_EQ(keyCache.multiArrayConstraint->dataType, MLMultiArrayDataType::float16);
    EXPECT_EQ(description.outputDescriptionsByName.at("logits").multiArrayConstraint->shape,
              (std::vector<std::int64_t>{1, 1, kVocabulary}));
    EXPECT_TRUE(description.outputDescriptionsByName.at("alignment_heads_weights").isOptional);
    EXPECT_FALSE(description.outputDescriptionsByName.at("logits").isOptional);
}

TEST_F(MLModelTest, ScriptedLogitsPeakAtTheTokenOfEachCacheLength)
{
    const auto model = MLModel::load(writeModel("TextDecoder", scriptedDecoder()));
    // Pairs of cache length and expected token. Lengths 3 and 7 lie past the three scripted tokens
    // and must repeat the last one instead of failing.
    const std::pair<std::int64_t, std::int64_t> steps[] = {{0, 5}, {1, 7}, {2, 9}, {3, 9}, {7, 9}};
    for (const auto& [cacheLength, token] : steps) {
        const auto output = model->prediction(decoderInputs(cacheLength));
        const auto logits = output->featureValue("logits")->multiArrayValue();
        ASSERT_TRUE(logits);
        EXPECT_EQ(logits->dataType(), MLMultiArrayDataType::float16);
        EXPECT_EQ(argmax(*logits), token);
        EXPECT_EQ(logits->value(token), 10.0);
        // Picks an index that is not the peak, to show that the rest keeps the fill value. Both 10
        // and -10 are exact in float16, so they can be compared for equality.
        EXPECT_EQ(logits->value(token == 0 ? 1 : 0), -10.0);
        const auto updates = output->featureValue("key_cache_updates")->multiArrayValue();
        for (std::int64_t i = 0; i < updates->count(); ++i)
            EXPECT_EQ(updates->value(i), static_cast<double>(cacheLength));
        // An output without a rule is still delivered, filled with zeros.
        EXPECT_EQ(output->featureValue("alignment_heads_weights")->multiArrayValue()->value(0), 0.0);
        // Feature names are case-sensitive, and an unknown name gives an empty result instead of
        // an exception.
        EXPECT_FALSE(output->featureValue("Logits"));
    }
}

// Each output is named after its own data type, so one loop can build the rules and another can
// look the results up. The fill of -2.5 is exact in the float types and is cut toward zero in the
// integer types, giving -2 and not -3.
TEST_F(MLModelTest, ScriptedFillConvertsToEveryDataType)
{
    const std::pair<const char*, double> cases[] = {
        {"float16", -2.5}, {"float32", -2.5}, {"float64", -2.5}, {"int32", -2}, {"int8", -2}};
    json outputs = json::array();
    json rules = json::object();
    for (const auto& [type, expected] : cases) {
        outputs.push_back(feature(type, type, {2, 3}));
        rules[type] = {{"fill", -2.5}};
    }
    const auto model = MLModel::load(writeModel("Fills", {{"formatVersion", 1},
                                                          {"kind", "scripted"},
                                                          {"inputs", json::array()},
                                                          {"outputs", outputs},
                                                          {"parameters", {{"outputs", rules}}}}));
    const auto output = model->prediction(MLDictionaryFeatureProvider());
    for (const auto& [type, expected] : cases) {
        const auto array = output->featureValue(type)->multiArrayValue();
        EXPECT_EQ(to_string(array->dataType()), type);
        for (std::int64_t i = 0; i < array->count(); ++i) EXPECT_EQ(array->value(i), expected) << type;
    }
}

TEST_F(MLModelTest, ConvertsInputsToTheDeclaredDataType)
{
    MLModelKindRegistry kinds;
    // Outlives the call to predict(), which is const and so cannot store anything in the probe's
    // own fields. The test and the probe share this record through a pointer instead.
    struct Seen {
        MLMultiArrayDataType type{};
        double value = 0;
    };
    auto seen = std::make_shared<Seen>();
    // Records what arrives after the model has prepared the inputs, which cannot be seen from the
    // outputs.
    struct Probe final : MLPredictor {
        std::shared_ptr<Seen> seen;
        std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& inputs,
                                                   const MLPredictionOptions&) const override
        {
            const auto mask = inputs.featureValue("mask")->multiArrayValue();
            seen->type = mask->dataType();
            seen->value = mask->value(1);
            return std::make_shared<MLDictionaryFeatureProvider>();
        }
    };
    ASSERT_TRUE(kinds.add("probe", [seen](const MLModelFolder&, const MLModelConfiguration&) {
        auto probe = std::make_shared<Probe>();
        probe->seen = seen;
        return probe;
    }));
    const auto model = MLModel::load(writeModel("Probe", {{"formatVersion", 1},
                                                          {"kind", "probe"},
                                                          {"inputs", {feature("mask", "float16", {1, 3})}},
                                                          {"outputs", json::array()}}),
                                     {}, kinds);

    auto mask = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 3}, MLMultiArrayDataType::float32);
    // The value survives the change to float16 exactly: between 8192 and 16384 that type has steps
    // of 8, and 10000 is 1250 * 8. The final equality check depends on this.
    mask->setValue(1, -10000);
    model->prediction(MLDictionaryFeatureProvider({{"mask", mask}}));
    EXPECT_EQ(seen->type, MLMultiArrayDataType::float16);
    EXPECT_EQ(seen->value, -10000);
}

// Each case starts from a valid set and spoils one thing, so the error can have only one cause.
TEST_F(MLModelTest, RefusesInputsThatDoNotFitTheDescription)
{
    const auto model = MLModel::load(writeModel("TextDecoder", scriptedDecoder()));

    // Takes a copy, since the provider it comes from is a temporary that ends with this statement.
    auto missing = decoderInputs(0).dictionary();
    missing.erase("key_cache");
    auto misshapen = decoderInputs(0).dictionary();
    // The array has the right eight elements but shape {8} instead of {1, 8}, so a check of the
    // element count alone would let it pass. insert_or_assign is needed because the name is
    // already present, and a plain insert would keep the valid array.
    misshapen.insert_or_assign("decoder_key_padding_mask",
                               MLFeatureValue(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{kCache},
                                                                             MLMultiArrayDataType::float16)));
    auto wrongType = decoderInputs(0).dictionary();
    // A plain integer is refused even though the declared input holds a single int32: a number is
    // not turned into an array.
    wrongType.insert_or_assign("input_ids", MLFeatureValue::withInt64(3));

    for (const auto& inputs : {missing, misshapen, wrongType}) {
        try {
            model->prediction(MLDictionaryFeatureProvider(inputs));
            ADD_FAILURE() << "prediction accepted bad inputs";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::featureType);
        }
    }
}

TEST_F(MLModelTest, ScriptedErrorReachesTheCallerUnchanged)
{
    auto document = scriptedDecoder();
    // The model still loads with this parameter; the error appears at prediction. Its text must
    // match exactly, without the folder name that load errors carry.
    document["parameters"]["error"] = "Scripted failure";
    const auto model = MLModel::load(writeModel("TextDecoder", document));
    try {
        model->prediction(decoderInputs(0));
        ADD_FAILURE() << "prediction succeeded";
    } catch (const MLModelError& error) {
        EXPECT_STREQ(error.what(), "Scripted failure");
        EXPECT_EQ(error.code(), MLModelError::Code::generic);
    }
}

TEST_F(MLModelTest, RefusesMalformedModelsNamingTheFile)
{
    // Applies one change to a fresh document, so the cases cannot influence each other.
    const auto withChange = [](auto change) {
        auto document = scriptedDecoder();
        change(document);
        return document;
    };
    // The names double as folder names, so they must differ. The peak case uses token 64 where 63
    // is the last valid one, and the weights case describes a tensor although no weights.bin is
    // written.
    const std::pair<const char*, json> cases[] = {
        {"no kind", withChange([](json& d) { d.erase("kind"); })},
        {"unknown kind", withChange([](json& d) { d["kind"] = "whisper.unknown"; })},
        {"future format", withChange([](json& d) { d["formatVersion"] = 2; })},
        {"bad data type", withChange([](json& d) { d["inputs"][0]["dataType"] = "bfloat16"; })},
        {"zero dimension", withChange([](json& d) {
             d["inputs"][0]["shape"] = {1, 0};
         })},
        {"duplicate input", withChange([](json& d) { d["inputs"].push_back(d["inputs"][0]); })},
        {"peak outside",
         withChange([](json& d) { d["parameters"]["outputs"]["logits"]["peaks"]["tokens"] = {kVocabulary}; })},
        {"rule for unknown output",
         withChange([](json& d) { d["parameters"]["outputs"]["nothing"] = json::object(); })},
        {"peak reads unknown input",
         withChange([](json& d) { d["parameters"]["outputs"]["logits"]["peaks"]["input"] = "step"; })},
        {"weights without file", withChange([](json& d) {
             d["weights"] = {{{"name", "w"}, {"dataType", "float32"}, {"shape", {2}}, {"offset", 0}}};
         })},
    };
    for (const auto& [what, document] : cases) {
        SCOPED_TRACE(what);
        const auto folder = writeModel(what, document);
        try {
            MLModel::load(folder);
            ADD_FAILURE() << "loaded";
        } catch (const MLModelError& error) {
            // Someone loading several models has to learn which one is broken, so each message
            // must contain the path of its folder.
            EXPECT_NE(std::string(error.what()).find(folder.string()), std::string::npos) << error.what();
        }
    }

    // Text that is not JSON must come out as MLModelError; the JSON library's own exception would
    // fail this check.
    const auto garbled = root() / "Garbled.mlmodelc";
    std::filesystem::create_directories(garbled);
    writeFile(garbled / "model.json", "{ not json");
    EXPECT_THROW(MLModel::load(garbled), MLModelError);
    try {
        MLModel::load(root() / "Missing.mlmodelc");
        ADD_FAILURE() << "loaded";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.code(), MLModelError::Code::io);
    }
}

TEST_F(MLModelTest, ReadsThePackageFormFromItsModelFile)
{
    const auto data = root() / "AudioEncoder.mlpackage" / "Data" / "com.apple.CoreML";
    std::filesystem::create_directories(data);
    writeFile(data / "model.mlmodel", json({{"formatVersion", 1},
                                            {"kind", "scripted"},
                                            {"inputs", {feature("melspectrogram_features", "float16", {1, 8, 1, 30})}},
                                            {"outputs", {feature("encoder_output_embeds", "float16", {1, 16, 1, 15})}}})
                                          .dump());
    // The path names the model file itself, not the folder around it as in the other tests. The
    // document also has no "parameters", which the scripted kind accepts.
    const auto model = MLModel::load(data / "model.mlmodel");
    EXPECT_EQ(
        model->modelDescription().outputDescriptionsByName.at("encoder_output_embeds").multiArrayConstraint->shape[3],
        15);
}

// The two tensors fill a 16-byte file: "table" has four 2-byte values in bytes 0 to 7 and "scale"
// two 4-byte values in bytes 8 to 15. They are listed in the opposite order, so a reader has to
// use the offsets and not the position in the list.
TEST_F(MLModelTest, KindsReadTheirWeightsFromTheTensorTable)
{
    auto document = scriptedDecoder();
    document["kind"] = "weighted";
    document["weights"] = {{{"name", "scale"}, {"dataType", "float32"}, {"shape", {2}}, {"offset", 8}},
                           {{"name", "table"}, {"dataType", "float16"}, {"shape", {2, 2}}, {"offset", 0}}};
    const auto folder = writeModel("Weighted", document);
    std::string bytes(16, '\0');
    const float scale[] = {1.5f, -2.0f};
    std::memcpy(bytes.data() + 8, scale, sizeof scale);
    writeFile(folder / "weights.bin", bytes);

    MLModelKindRegistry kinds;
    std::vector<float> read;
    // The factory runs inside load(), so the expectations in it are checked there. The values are
    // copied out to be compared after loading has returned.
    kinds.add("weighted", [&read](const MLModelFolder& model, const MLModelConfiguration& configuration) {
        const auto values = model.weights->tensor("scale").values<float>();
        read.assign(values.begin(), values.end());
        EXPECT_EQ(model.weights->tensor("table").shape, (std::vector<std::int64_t>{2, 2}));
        EXPECT_THROW(model.weights->tensor("absent"), MLModelError);
        return ScriptedPredictor::make(model, configuration);
    });
    MLModel::load(folder, {}, kinds);
    EXPECT_EQ(read, (std::vector<float>{1.5f, -2.0f}));

    // Loading the same folder again must notice the shorter file and name both the file and the
    // tensor that no longer fits.
    writeFile(folder / "weights.bin", std::string(15, '\0')); // one byte short of "scale"
    try {
        MLModel::load(folder, {}, kinds);
        ADD_FAILURE() << "loaded truncated weights";
    } catch (const MLModelError& error) {
        EXPECT_NE(std::string(error.what()).find("weights.bin"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("scale"), std::string::npos) << error.what();
    }
    // Bytes 6 to 13 still lie inside the 16-byte file, so its length is no reason to refuse this
    // tensor.
    document["weights"][0]["offset"] = 6; // not a multiple of four
    writeModel("Weighted", document);
    // Restores all 16 bytes; with the 15-byte file still in place, the load could fail for its
    // length instead of the offset.
    writeFile(folder / "weights.bin", bytes);
    EXPECT_THROW(MLModel::load(folder, {}, kinds), MLModelError);
}

TEST_F(MLModelTest, FactoryFailuresBecomeModelErrorsNamingTheFile)
{
    MLModelKindRegistry kinds;
    // The return type has to be spelled out: the body only throws, so it would otherwise be
    // deduced as void.
    kinds.add("broken", [](const MLModelFolder&, const MLModelConfiguration&) -> std::shared_ptr<const MLPredictor> {
        throw std::runtime_error("missing hyper-parameter n_layers");
    });
    // A name that is taken is refused and the first factory stays in place, which the n_layers
    // message below confirms.
    EXPECT_FALSE(kinds.add("broken", nullptr));
    auto document = scriptedDecoder();
    document["kind"] = "broken";
    const auto folder = writeModel("Broken", document);
    try {
        MLModel::load(folder, {}, kinds);
        ADD_FAILURE() << "loaded";
    } catch (const MLModelError& error) {
        // The runtime_error is replaced by a model error that keeps the original text and adds the
        // folder, so neither the cause nor the place is lost.
        EXPECT_NE(std::string(error.what()).find("n_layers"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find(folder.string()), std::string::npos);
    }
    EXPECT_TRUE(MLModelKindRegistry::shared().contains("scripted"));
    EXPECT_TRUE(MLModelKindRegistry::shared().contains("whisperTextDecoder"));
    // A registry made by a test does not inherit the built-in kinds of the shared one.
    EXPECT_FALSE(kinds.contains("scripted"));
}

TEST_F(MLModelTest, PredictsFromManyThreadsAtOnce)
{
    const auto model = MLModel::load(writeModel("TextDecoder", scriptedDecoder()));
    constexpr int kThreads = 8;
    constexpr int kPredictions = 100;
    // Sized before the threads start, with one slot for each, so no two threads write the same
    // element and no lock is needed.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing t while the thread
        // runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPredictions; ++i) {
                // Adding t shifts the threads against each other, so they tend to ask for
                // different lengths at the same time and a mixed-up result would show. With t = 1
                // and i = 2 the length is 3, past the scripted list, and token 9 is expected.
                const std::int64_t cacheLength = (t + i) % 4;
                const std::int64_t expected = cacheLength == 0 ? 5 : cacheLength == 1 ? 7 : 9;
                const auto output = model->prediction(decoderInputs(cacheLength));
                if (argmax(*output->featureValue("logits")->multiArrayValue()) != expected) ++failures[t];
            }
        });
    }
    // Joining comes before the counters are read, and it also keeps the locals captured by
    // reference alive until the threads are done with them.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

} // namespace
} // namespace platform
