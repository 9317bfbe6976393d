/*
 * Checks how a device identifier is turned into a default model and lists of supported and
 * disabled models. A lookup picks a row by identifier prefix and falls back to a default when no
 * row matches. The tests use the built-in table, small custom tables, and a repository file that
 * is parsed and merged with the built-in rows. Further tests write a table to JSON and read it
 * back, and feed in malformed files.
 */
#include "Quillon/Core/Models/ModelSupportConfig.hpp"
#include "Quillon/Utilities/Constants.hpp"
#include "Quillon/Utilities/ModelUtilities.hpp"
#include "Quillon/tests/Support/EngineLogCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using quillon::DeviceSupport;
using quillon::ModelSupportConfig;
using Names = std::vector<std::string>;

const ModelSupportConfig& builtIn()
{
    return quillon::Constants::fallbackModelSupportConfig();
}

// Takes its argument by value, so the caller's list keeps its order. Used where two lists must
// hold the same names but may order them differently.
Names sorted(Names names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// The order is part of the expectation, because the vectors are compared element by element with
// the built-in list and with the default row's supported models.
const Names knownModels{
    "openai_whisper-base",
    "openai_whisper-base.en",
    "openai_whisper-tiny",
    "openai_whisper-tiny.en",
    "openai_whisper-small",
    "openai_whisper-small.en",
    "openai_whisper-large-v2_949MB",
    "openai_whisper-large-v2_turbo_955MB",
    "openai_whisper-large-v3_947MB",
    "openai_whisper-large-v3_turbo_954MB",
    "distil-whisper_distil-large-v3_594MB",
    "distil-whisper_distil-large-v3_turbo_600MB",
    "openai_whisper-large-v3-v20240930_626MB",
    "openai_whisper-large-v3-v20240930_turbo_632MB",
    "openai_whisper-large-v2",
    "openai_whisper-large-v3",
    "distil-whisper_distil-large-v3",
    "openai_whisper-large-v2_turbo",
    "openai_whisper-large-v3_turbo",
    "distil-whisper_distil-large-v3_turbo",
    "openai_whisper-large-v3-v20240930",
    "openai_whisper-large-v3-v20240930_turbo",
};

TEST(ModelSupportConfig, BuiltInTable)
{
    EXPECT_EQ(builtIn().repoName(), "quillon-coreml-fallback");
    EXPECT_EQ(builtIn().repoVersion(), "0.4");
    EXPECT_EQ(builtIn().knownModels(), knownModels);
    EXPECT_EQ(quillon::Constants::knownModels(), knownModels);

    const auto& rows = builtIn().deviceSupports();
    // Fatal, because the loop and the fixed row indexes below would otherwise read past the end.
    ASSERT_EQ(rows.size(), 6U);
    const std::vector<std::pair<std::string, std::size_t>> chipsAndSupported{
        {"A12, A13, S9, S10", 4}, {"A16, A17 Pro, A18", 14}, {"M1", 13}, {"M2, M3, M4", 22}, {"A14", 6}, {"A15", 14}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].chips, chipsAndSupported[i].first);
        EXPECT_EQ(rows[i].models.supported.size(), chipsAndSupported[i].second);
        // Every known name is either supported or disabled, never both.
        EXPECT_EQ(rows[i].models.supported.size() + rows[i].models.disabled.size(), knownModels.size());
    }
    // The M2, M3, M4 row supports all 22 names, which leaves nothing to disable.
    EXPECT_TRUE(rows[3].models.disabled.empty());
    EXPECT_EQ(rows[1].models.supported, rows[5].models.supported);

    const auto& fallback = builtIn().defaultSupport();
    // The default row has neither chips nor identifiers: it is reached by failing to match, not by
    // a match.
    EXPECT_EQ(fallback.chips, std::nullopt);
    EXPECT_TRUE(fallback.identifiers.empty());
    EXPECT_EQ(fallback.models, (quillon::ModelSupport{"openai_whisper-base", knownModels, {}}));
}

TEST(ModelSupportConfig, ChoosesTheRowOfTheLongestMatchingIdentifier)
{
    // An identifier matches when the device name starts with it, and the longest match wins over
    // row order. "iPad13,10" starts with the A14 row's "iPad13,1" too, yet a longer identifier in
    // another row decides. "iPad13,18" shares that start and stays with the A14 default. The bare
    // "Mac14" shows that a name without a model number can match.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"iPad13,10", "openai_whisper-large-v3-v20240930_626MB"}, // beats "iPad13,1" of the A14 row
        {"iPad13,18", "openai_whisper-base"},
        {"iPad13,1", "openai_whisper-base"},
        {"Mac14,2", "openai_whisper-large-v3-v20240930"},
        {"Mac14", "openai_whisper-large-v3-v20240930"},
        {"MacBookPro18,3", "openai_whisper-large-v3-v20240930_626MB"},
        {"iPhone11,8", "openai_whisper-tiny"},
        {"Watch8,1", "openai_whisper-tiny"},
    };
    for (const auto& [device, model] : cases) {
        EXPECT_EQ(quillon::ModelUtilities::modelSupport(device).defaultModel, model) << device;
    }
}

TEST(ModelSupportConfig, LinuxMachinesFallBackToTheDefault)
{
    // The hardware model on Linux is empty or a DMI product name; neither names a device row.
    const quillon::testing::EngineLogCapture log;
    // "Ma" is the beginning of identifiers such as "Mac14", but matching does not work in that
    // direction: the identifier must be a prefix of the device name.
    for (const auto* device : {"", "ThinkPad X1 Carbon Gen 9", "Standard PC (Q35 + ICH9, 2009)", "Ma"}) {
        EXPECT_EQ(quillon::ModelUtilities::modelSupport(device), builtIn().defaultSupport().models) << device;
    }
    // Lines arrive in lookup order, so the first two belong to the first two devices of the loop.
    EXPECT_EQ(log.lines().front(), "No device support found for , using default");
    EXPECT_EQ(log.lines().at(1), "No device support found for ThinkPad X1 Carbon Gen 9, using default");
}

TEST(ModelSupportConfig, EngineLevelLookupsForwardToTheModelUtilities)
{
    // One device whose row disables models, one whose row disables none, and one that matches no
    // row.
    for (const auto* device : {"iPhone11,8", "Mac14,2", "ThinkPad X1 Carbon Gen 9"}) {
        const auto support = quillon::ModelUtilities::modelSupport(device);
        EXPECT_EQ(quillon::modelSupport(device), support) << device;
        const auto [defaultModel, disabled] = quillon::modelSupportDefaultAndDisabled(device);
        EXPECT_EQ(defaultModel, support.defaultModel) << device;
        EXPECT_EQ(disabled, support.disabled) << device;
    }
    // The A12 row disables most models; a given table is used in place of the built-in one.
    EXPECT_FALSE(quillon::modelSupportDefaultAndDisabled("iPhone11,8").second.empty());
    // Both calls below receive this same table, so the comparison tests the forwarding of the
    // argument whatever rows the table ends up with.
    const ModelSupportConfig table("custom", "1", {}, true);
    EXPECT_EQ(quillon::modelSupportDefaultAndDisabled("Mac14,2", table).first,
              quillon::ModelUtilities::modelSupport("Mac14,2", table).defaultModel);
}

TEST(ModelSupportConfig, LogsTheMatchedRow)
{
    const quillon::testing::EngineLogCapture log;
    quillon::ModelUtilities::modelSupport("iPhone14,5");
    // The log names the row's whole identifier list, not just "iPhone14", the entry that matched.
    EXPECT_EQ(log.lines(), Names{R"(Matched iPhone14,5 to devices: ["iPhone14", "iPad14,1", "iPad14,2"])"});
}

TEST(ModelSupportConfig, EqualLengthsKeepTheEarlierRow)
{
    // "Mac1" is a prefix of "Mac12" in both rows, a tie at four characters. A later row has to
    // match with a longer identifier to replace an earlier one.
    const ModelSupportConfig config("custom", "1",
                                    {{"first", {"Mac1"}, {"a", {"a"}, {}}}, {"second", {"Mac1"}, {"b", {"b"}, {}}}});
    EXPECT_EQ(config.modelSupport("Mac12").defaultModel, "a");
    EXPECT_EQ(quillon::ModelUtilities::modelSupport("Mac12", config).defaultModel, "a");
}

// A repository file with one row. Its name is the one that turns on merging, its "Mac14" also
// occurs in a built-in row, and the unknown key must be ignored rather than rejected.
const char* const remoteFile = R"({
    "name": "quillon-coreml",
    "version": "0.5",
    "device_support": [
        {"chips": "M2", "identifiers": ["Mac14"],
         "models": {"default": "openai_whisper-small", "supported": ["openai_whisper-small"]}}
    ],
    "unknown_key": true
})";

TEST(ModelSupportConfig, RepositoryFileIsMergedWithTheBuiltInRows)
{
    const auto config = ModelSupportConfig::fromJson(nlohmann::ordered_json::parse(remoteFile));
    EXPECT_EQ(config.repoName(), "quillon-coreml");
    EXPECT_EQ(config.repoVersion(), "0.5");

    const auto& rows = config.deviceSupports();
    // One remote row plus the five built-in rows it does not touch. The M2, M3, M4 row is absorbed
    // because it shares "Mac14".
    ASSERT_EQ(rows.size(), 6U);
    const auto& builtInRows = builtIn().deviceSupports();
    // The remote row comes first and keeps its chips, identifiers and default.
    EXPECT_EQ(rows[0].chips, "M2");
    EXPECT_EQ(rows[0].identifiers, Names{"Mac14"});
    EXPECT_EQ(rows[0].models.defaultModel, "openai_whisper-small");
    // The merged list starts with the file's own names, then adds those of the built-in row in
    // their order, skipping the one already present.
    Names supported{"openai_whisper-small"};
    for (const auto& name : builtInRows[3].models.supported) {
        if (name != "openai_whisper-small") {
            supported.push_back(name);
        }
    }
    EXPECT_EQ(rows[0].models.supported, supported);
    // The built-in rows whose devices the file does not name follow, in order.
    const std::vector<std::size_t> remaining{0, 1, 2, 4, 5};
    for (std::size_t i = 0; i < remaining.size(); ++i) {
        EXPECT_EQ(rows[i + 1].identifiers, builtInRows[remaining[i]].identifiers);
        EXPECT_EQ(rows[i + 1].models.supported, builtInRows[remaining[i]].models.supported);
    }
    // The file's default replaces the built-in one for this device, while devices it does not name
    // keep their built-in answer.
    EXPECT_EQ(config.modelSupport("Mac14,7").defaultModel, "openai_whisper-small");
    EXPECT_EQ(config.modelSupport("iPad13,10").defaultModel, "openai_whisper-large-v3-v20240930_626MB");
}

TEST(ModelSupportConfig, OtherRepositoriesAreNotMerged)
{
    auto json = nlohmann::ordered_json::parse(remoteFile);
    // The same rows under another repository name stay alone, so the known models shrink to those
    // the file mentions.
    json["name"] = "someone-elses-models";
    const auto config = ModelSupportConfig::fromJson(json);
    ASSERT_EQ(config.deviceSupports().size(), 1U);
    EXPECT_EQ(config.knownModels(), Names{"openai_whisper-small"});
    // The default model stays "openai_whisper-base" even though this file does not list it; the
    // supported list comes from the file's known models.
    EXPECT_EQ(config.defaultSupport().models,
              (quillon::ModelSupport{"openai_whisper-base", {"openai_whisper-small"}, {}}));
    EXPECT_EQ(config.modelSupport("iPhone15,2").defaultModel, "openai_whisper-base");

    // The last argument switches merging off even for the name that would otherwise cause it.
    const ModelSupportConfig unmerged("quillon-coreml", "1", config.deviceSupports(), false);
    EXPECT_EQ(unmerged.deviceSupports().size(), 1U);
}

TEST(ModelSupportConfig, MergeEnrichesOnlyRowsSharingAnIdentifier)
{
    // The first row shares nothing with the built-in table and must come through unchanged. The
    // second shares "iPhone13" with the A14 row; one common identifier is enough, and "iPad99"
    // does not prevent it.
    const std::vector<DeviceSupport> remote{
        {std::nullopt, {"NewDevice1"}, {"x", {"x"}, {}}},
        {"A14 again", {"iPad99", "iPhone13"}, {"y", {"y", "openai_whisper-tiny"}, {}}},
    };
    const auto merged = ModelSupportConfig::mergeDeviceSupport(remote, builtIn().deviceSupports());
    // Two remote rows, then the six built-in rows less the absorbed A14 row.
    ASSERT_EQ(merged.size(), 2U + 5U);
    EXPECT_EQ(merged[0], remote[0]);
    // "y" plus the six models of the A14 row gives seven, because "openai_whisper-tiny" is in both
    // lists and is kept once.
    EXPECT_EQ(merged[1].models.supported,
              (Names{"y", "openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base",
                     "openai_whisper-base.en", "openai_whisper-small", "openai_whisper-small.en"}));
    // The merge does not carry over the A14 row's disabled list, which holds 16 names.
    EXPECT_TRUE(merged[1].models.disabled.empty());
    EXPECT_EQ(merged[2].chips, "A12, A13, S9, S10");
    EXPECT_EQ(merged.back().chips, "A15");
}

TEST(ModelSupportConfig, WritesAndReadsBackTheSameTable)
{
    // The table written here is already merged, so the round trip covers the built-in rows as well
    // as the remote one.
    const auto config = ModelSupportConfig::fromJson(nlohmann::ordered_json::parse(remoteFile));
    const auto json = config.toJson();
    // Exactly the file's keys, in order; chips only when present.
    EXPECT_EQ(json.begin().key(), "name");
    // Disabled models are not written. They have to be derived again on reading, which is why the
    // loop below compares them without regard to order.
    EXPECT_FALSE(json["device_support"][0].contains("disabled"));
    EXPECT_FALSE(json["device_support"][0]["models"].contains("disabled"));
    EXPECT_EQ(json["device_support"][0]["models"].begin().key(), "default");

    // Going through dump() tests the text form, not just the JSON object. Equal row counts show
    // that reading a merged table adds no rows a second time.
    const auto readBack = ModelSupportConfig::fromJson(nlohmann::ordered_json::parse(json.dump()));
    EXPECT_EQ(readBack.knownModels(), config.knownModels());
    EXPECT_EQ(readBack.defaultSupport(), config.defaultSupport());
    ASSERT_EQ(readBack.deviceSupports().size(), config.deviceSupports().size());
    for (std::size_t i = 0; i < config.deviceSupports().size(); ++i) {
        const auto& a = readBack.deviceSupports()[i];
        const auto& b = config.deviceSupports()[i];
        EXPECT_EQ(a.chips, b.chips);
        EXPECT_EQ(a.identifiers, b.identifiers);
        EXPECT_EQ(a.models.defaultModel, b.models.defaultModel);
        EXPECT_EQ(a.models.supported, b.models.supported);
        EXPECT_EQ(sorted(a.models.disabled), sorted(b.models.disabled));
    }

    const ModelSupportConfig noChips("t", "1", {{std::nullopt, {"X"}, {"m", {"m"}, {}}}}, false);
    EXPECT_FALSE(noChips.toJson()["device_support"][0].contains("chips"));
}

TEST(ModelSupportConfig, RejectsFilesWithMissingOrMistypedKeys)
{
    const auto valid = nlohmann::ordered_json::parse(remoteFile);
    // Six copies of a valid file, each given a single defect, so a missing exception points to one
    // key.
    std::vector<nlohmann::ordered_json> broken(6, valid);
    broken[0].erase("name");
    broken[1].erase("device_support");
    broken[2]["version"] = 5;
    broken[3]["device_support"][0].erase("identifiers");
    broken[4]["device_support"][0]["models"].erase("supported");
    // Chips may be absent, but when present they must be a string.
    broken[5]["device_support"][0]["chips"] = 1;
    for (const auto& json : broken) {
        // The library's common exception base covers both missing keys and wrong types.
        EXPECT_THROW(ModelSupportConfig::fromJson(json), nlohmann::json::exception) << json.dump();
    }
}

} // namespace
