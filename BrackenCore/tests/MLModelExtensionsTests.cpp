/*
 * Runs asyncPrediction against a scripted model written to a temporary folder. The fixture writes
 * the model description, loads it, and drives the prediction coroutine by hand on a manual
 * executor, so no background thread is involved. One test follows the output features back to the
 * caller, the other an error raised by the model.
 */
#include "BrackenCore/MLModelExtensions.hpp"
#include "BrackenCore/MLMultiArrayExtensions.hpp"
#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"
#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace bracken {
namespace {

class AsyncPredictionTest : public ::testing::Test {
protected:
    // The extra text is spliced in front of the "outputs" key, so anything other than an empty
    // string must end with a comma to keep the JSON valid.
    std::shared_ptr<const platform::MLModel> loadPrefill(const std::string& extraParameters)
    {
        const auto modelFolder = folder / "TextDecoderContextPrefill.mlmodelc";
        std::filesystem::create_directories(modelFolder);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the load below reads it.
        std::ofstream(modelFolder / "model.json") << R"({
            "formatVersion": 1, "kind": "scripted",
            "inputs": [{"name": "task", "dataType": "int32", "shape": [1]},
                       {"name": "language", "dataType": "int32", "shape": [1]}],
            "outputs": [{"name": "key_cache_prefill", "dataType": "float16", "shape": [1, 4, 1, 3]}],
            "parameters": {)" + extraParameters + R"("outputs": {"key_cache_prefill": {"fillFromInput": "language"}}}
        })";
        return platform::MLModel::load(modelFolder);
    }

    std::shared_ptr<platform::MLFeatureProvider> predict(std::shared_ptr<const platform::MLModel> model)
    {
        auto input = std::make_shared<platform::MLDictionaryFeatureProvider>(
            std::map<std::string, std::shared_ptr<platform::MLMultiArray>, std::less<>>{
                {"task", multiArrayFrom({0}, 1)}, {"language", multiArrayFrom({7}, 1)}});
        auto handle = platform::spawn(executor, asyncPrediction(std::move(model), std::move(input)), clock);
        // Runs the queued work on this thread until none is left; the result is asked for only
        // after that.
        executor.runUntilIdle();
        EXPECT_TRUE(handle.isDone());
        // An exception from the coroutine comes out here, which the error test relies on.
        return handle.get();
    }

    platform::TemporaryDirectory folder{"async-prediction"};
    platform::ManualExecutor executor;
    platform::ManualClock clock;
};

TEST_F(AsyncPredictionTest, ReturnsTheModelsFeatures)
{
    const auto output = predict(loadPrefill(""));
    const auto cache = output->featureValue("key_cache_prefill")->multiArrayValue();
    // The shape {1, 4, 1, 3} holds 12 elements, so index 11 is the last; it carries the language
    // input, 7.
    EXPECT_EQ(cache->value(11), 7.0);
}

TEST_F(AsyncPredictionTest, PassesPredictionErrorsThrough)
{
    EXPECT_THROW(predict(loadPrefill(R"("error": "Prefill failed", )")), platform::MLModelError);
}

} // namespace
} // namespace bracken
