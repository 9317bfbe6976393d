#include "Platform/Hub/HubApi.hpp"
#include "Platform/Hub/HubError.hpp"
#include "Platform/Hub/ModelConfigurationReader.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

using platform::HubApi;
using platform::HubError;

class HubFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        base_ = std::filesystem::temp_directory_path() / ("hub-test-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(base_);
    }
    void TearDown() override { std::filesystem::remove_all(base_); }

    void write(const std::filesystem::path& file, const std::string& contents) const
    {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << contents;
    }

    HubApi hub() const { return HubApi(HubApi::Options{.downloadBase = base_}); }

    std::filesystem::path base_;
};

TEST_F(HubFolder, KeepsRepositoriesUnderModelsByOrganisationAndName)
{
    EXPECT_EQ(hub().localRepoLocation("openai/whisper-tiny"), base_ / "models" / "openai" / "whisper-tiny");
    EXPECT_EQ(hub().localRepoLocation("gpt2"), base_ / "models" / "gpt2");
}

TEST_F(HubFolder, RejectsRepositoryNamesThatLeaveTheModelsFolder)
{
    for (const auto* repoId : {"", "/", "openai/", "/abs", "..", "openai/..", "../x", "a/b/c", "a//b", "a\\..\\b", "."}) {
        try {
            hub().localRepoLocation(repoId);
            ADD_FAILURE() << "accepted '" << repoId << "'";
        } catch (const HubError& error) {
            EXPECT_EQ(error.errorCase(), HubError::Case::invalidRepoId) << repoId;
        }
    }
}

TEST(HubApi, DefaultsToTheDataFolderAndThePublicHub)
{
    const auto saved = std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
    setenv("XDG_DATA_HOME", "/data/home", 1);
    const HubApi hub;
    EXPECT_EQ(hub.downloadBase(), std::filesystem::path("/data/home/huggingface"));
    EXPECT_EQ(hub.endpoint(), "https://huggingface.co");
    EXPECT_FALSE(hub.token());
    EXPECT_FALSE(hub.useBackgroundSession());
    if (saved) {
        setenv("XDG_DATA_HOME", saved->c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
}

TEST_F(HubFolder, SnapshotUsesALocalCopyWithAMatchingFile)
{
    write(base_ / "models/openai/whisper-tiny/sub/tokenizer.json", "{}");
    EXPECT_EQ(hub().snapshot("openai/whisper-tiny", {"*.json"}), base_ / "models/openai/whisper-tiny");

    try {
        hub().snapshot("openai/whisper-tiny", {"*.bin"});
        FAIL() << "expected an error";
    } catch (const HubError& error) {
        EXPECT_EQ(error.errorCase(), HubError::Case::offline);
        EXPECT_STREQ(error.what(), "Repository not available locally: openai/whisper-tiny");
    }
    EXPECT_THROW(hub().snapshot("openai/whisper-base", {"*.json"}), HubError);
}

TEST_F(HubFolder, ConfigurationReaderReadsTheTokenizerFiles)
{
    const platform::ModelConfigurationReader reader(base_);
    EXPECT_FALSE(reader.tokenizerConfig());
    EXPECT_THROW(reader.tokenizerData(), HubError);

    write(base_ / "tokenizer_config.json", R"({"tokenizer_class": "WhisperTokenizer"})");
    write(base_ / "tokenizer.json", R"({"version": "1.0"})");
    EXPECT_EQ(reader.tokenizerConfig()->at("tokenizer_class"), "WhisperTokenizer");
    EXPECT_EQ(reader.tokenizerData().at("version"), "1.0");

    write(base_ / "tokenizer_config.json", "");
    try {
        reader.tokenizerConfig();
        FAIL() << "expected an error";
    } catch (const HubError& error) {
        EXPECT_EQ(error.errorCase(), HubError::Case::invalidJson);
    }
}

} // namespace
