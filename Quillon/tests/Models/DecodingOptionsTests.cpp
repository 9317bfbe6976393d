/*
 * Pins the decoding options as callers and stored JSON see them: default values, arguments
 * resolved at construction, seek clips computed from timestamps, and the JSON form. Options start
 * from a default object or from make, which settles values that depend on others. The last tests
 * cover the two enums, whose text forms are read strictly.
 */
#include "Quillon/Core/DecodingOptions.hpp"

#include <gtest/gtest.h>

using quillon::ChunkingStrategy;
using quillon::DecodingOptions;
using quillon::DecodingTask;
using Json = nlohmann::ordered_json;

TEST(DecodingOptions, DefaultsMatchTheDocumentedTable)
{
    const auto options = DecodingOptions::make({});
    EXPECT_FALSE(options.verbose);
    EXPECT_EQ(options.task, DecodingTask::transcribe);
    EXPECT_FALSE(options.language);
    EXPECT_EQ(options.temperature, 0.0f);
    EXPECT_EQ(options.temperatureIncrementOnFallback, 0.2f);
    EXPECT_EQ(options.temperatureFallbackCount, 5);
    EXPECT_EQ(options.sampleLength, 224);
    EXPECT_EQ(options.topK, 5);
    EXPECT_TRUE(options.usePrefillPrompt);
    EXPECT_TRUE(options.usePrefillCache);
    EXPECT_FALSE(options.detectLanguage);
    EXPECT_FALSE(options.skipSpecialTokens);
    EXPECT_FALSE(options.withoutTimestamps);
    EXPECT_FALSE(options.wordTimestamps);
    // Unset optionals are distinct from zero here: the absent limits must stay empty, not become
    // 0.
    EXPECT_FALSE(options.maxInitialTimestamp);
    EXPECT_FALSE(options.maxWindowSeek);
    EXPECT_TRUE(options.clipTimestamps.empty());
    EXPECT_EQ(options.windowClipTime, 1.0f);
    EXPECT_FALSE(options.promptTokens);
    EXPECT_FALSE(options.prefixTokens);
    EXPECT_FALSE(options.suppressBlank);
    // The key is spelled this way in the member and in the JSON alike, so correcting one alone
    // would break stored options.
    EXPECT_TRUE(options.supressTokens.empty());
    EXPECT_EQ(options.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(options.logProbThreshold, -1.0f);
    EXPECT_EQ(options.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(options.noSpeechThreshold, 0.6f);
    EXPECT_EQ(options.concurrentWorkerCount, 16);
    EXPECT_FALSE(options.chunkingStrategy);
}

TEST(DecodingOptions, InitialiserResolvesItsWiderArguments)
{
    // Language detection defaults to the opposite of usePrefillPrompt, but an explicit argument
    // wins in both directions.
    EXPECT_TRUE(DecodingOptions::make({.usePrefillPrompt = false}).detectLanguage);
    EXPECT_FALSE(DecodingOptions::make({.usePrefillPrompt = false}, false).detectLanguage);
    EXPECT_TRUE(DecodingOptions::make({}, true).detectLanguage);
    // A worker count of 0 is kept as given and is not replaced by the default of 16.
    EXPECT_EQ(DecodingOptions::make({}, std::nullopt, std::nullopt, 0).concurrentWorkerCount, 0);
    EXPECT_EQ(DecodingOptions::make({}, std::nullopt, std::vector<int>{1, 2}).supressTokens, (std::vector<int>{1, 2}));
}

TEST(DecodingOptions, PrepareSeekClipsPairsTimestampsAsGiven)
{
    using Clips = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // Times are multiplied by 16000 and taken in pairs as start and end. An odd last time runs to
    // the end of the content: 0, 2, 5 gives 0 to 32000 and 80000 to 160000. No times at all means
    // the whole content. Pairs are neither sorted nor clamped, so 2, 1 stays reversed and a
    // negative start stays negative. Half a sample rounds away from zero, to 1 or -1.
    const struct {
        std::vector<float> timestamps;
        Clips expected;
    } cases[] = {
        {{}, {{0, 160000}}},        {{1.5f}, {{24000, 160000}}},        {{0, 2, 5}, {{0, 32000}, {80000, 160000}}},
        {{2, 1}, {{32000, 16000}}}, {{0.5f / 16000.0f}, {{1, 160000}}}, {{-0.5f / 16000.0f}, {{-1, 160000}}},
    };
    for (const auto& testCase : cases) {
        DecodingOptions options;
        options.clipTimestamps = testCase.timestamps;
        EXPECT_EQ(options.prepareSeekClips(160000), testCase.expected);
    }
}

TEST(DecodingOptions, PrepareSeekClipsRejectsUnusableTimes)
{
    // Infinity and NaN have no sample index, and 1e30 seconds is finite but far outside the 64-bit
    // range, so the check has to come before the conversion to an integer.
    for (const float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 1e30f}) {
        DecodingOptions options;
        options.clipTimestamps = {bad};
        EXPECT_THROW(options.prepareSeekClips(100), std::invalid_argument);
    }
}

TEST(DecodingOptions, JsonKeepsKeyOrderAndOmitsAbsentOptionals)
{
    DecodingOptions options;
    options.language = "de";
    options.chunkingStrategy = ChunkingStrategy::vad;
    // This threshold has a default of -1, so clearing it tests that absence survives the round
    // trip and is not refilled with the default.
    options.logProbThreshold.reset();
    const auto json = options.toJson();

    std::vector<std::string> keys;
    for (const auto& item : json.items()) {
        keys.push_back(item.key());
    }
    // The order is part of the expectation, which is why the ordered JSON type is used. Left out
    // are the cleared threshold and the optionals that were never set, such as maxWindowSeek and
    // promptTokens.
    const std::vector<std::string> expected{"verbose",
                                            "task",
                                            "language",
                                            "temperature",
                                            "temperatureIncrementOnFallback",
                                            "temperatureFallbackCount",
                                            "sampleLength",
                                            "topK",
                                            "usePrefillPrompt",
                                            "usePrefillCache",
                                            "detectLanguage",
                                            "skipSpecialTokens",
                                            "withoutTimestamps",
                                            "wordTimestamps",
                                            "clipTimestamps",
                                            "windowClipTime",
                                            "suppressBlank",
                                            "supressTokens",
                                            "compressionRatioThreshold",
                                            "firstTokenLogProbThreshold",
                                            "noSpeechThreshold",
                                            "concurrentWorkerCount",
                                            "chunkingStrategy"};
    EXPECT_EQ(keys, expected);
    // The task is written as an object with one key named after the case, not as a plain string.
    EXPECT_EQ(json.at("task").dump(), R"({"transcribe":{}})");
    // The float must be written in its short decimal form; widening 0.2f directly to double would
    // print 0.20000000298023224.
    EXPECT_EQ(json.at("temperatureIncrementOnFallback").dump(), "0.2");

    const auto decoded = DecodingOptions::fromJson(json);
    EXPECT_EQ(decoded.toJson(), json);
    EXPECT_FALSE(decoded.logProbThreshold);
}

TEST(DecodingOptions, DecodingRequiresNonOptionalKeys)
{
    const auto full = DecodingOptions{}.toJson();
    // Keys of non-optional members have no fallback on reading, even though the members have
    // defaults in code.
    for (const char* required : {"concurrentWorkerCount", "supressTokens", "verbose", "task"}) {
        auto json = full;
        json.erase(required);
        EXPECT_THROW(DecodingOptions::fromJson(json), nlohmann::json::exception) << required;
    }
    auto json = full;
    json.erase("compressionRatioThreshold");
    // A missing optional key reads as unset, not as the default of 2.4, so the check it controls
    // stays off.
    EXPECT_FALSE(DecodingOptions::fromJson(json).compressionRatioThreshold);

    json = full;
    // An unknown name is an error, whereas a missing key just leaves the strategy unset.
    json["chunkingStrategy"] = "sometimes";
    EXPECT_THROW(DecodingOptions::fromJson(json), nlohmann::json::exception);
}

TEST(DecodingTask, ReadsExactlyOneCaseName)
{
    // Unknown keys are ignored when the cases are counted, so this object still names exactly one
    // task.
    EXPECT_EQ(quillon::decodingTaskFromJson(Json::parse(R"({"translate":{},"other":1})")), DecodingTask::translate);
    try {
        quillon::decodingTaskFromJson(Json::parse(R"({"transcribe":{},"translate":{}})"));
        FAIL();
    } catch (const nlohmann::json::type_error& error) {
        // The message is searched for as a part because nlohmann adds its own prefix with the
        // exception name and id.
        EXPECT_NE(std::string(error.what()).find("Invalid number of keys found, expected one."), std::string::npos);
    }
    EXPECT_THROW(quillon::decodingTaskFromJson(Json::parse(R"({})")), nlohmann::json::type_error);
    // The value under the case name must be an object; a number is rejected even when the name is
    // right.
    EXPECT_THROW(quillon::decodingTaskFromJson(Json::parse(R"({"transcribe":1})")), nlohmann::json::type_error);
}

TEST(ChunkingStrategy, RawValues)
{
    EXPECT_EQ(quillon::chunkingStrategyFromRawValue("vad"), ChunkingStrategy::vad);
    EXPECT_EQ(quillon::chunkingStrategyFromRawValue("none"), ChunkingStrategy::none);
    // Matching is case-sensitive, and an unknown name gives an empty optional instead of an
    // exception.
    EXPECT_FALSE(quillon::chunkingStrategyFromRawValue("VAD"));
}
