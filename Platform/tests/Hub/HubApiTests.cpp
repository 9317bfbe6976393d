/*
 * Checks the parts of the hub client that need no served repository: where copies are stored,
 * which repository names are accepted, the defaults taken from the environment, and the fallback
 * to a local copy. The fixture gives each test its own download folder, writes files into it and
 * builds a client on it for each call, so what a snapshot finds depends on the files laid out
 * before. A reader of tokenizer files is tested on the same folder.
 */
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Hub/HubApi.hpp"
#include "Platform/Hub/HubError.hpp"
#include "Platform/Hub/ModelConfigurationReader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

using platform::HubApi;
using platform::HubError;

class HubFolder : public ::testing::Test {
protected:
    // Makes the parent folders first, and replaces a file that is already there; an empty string
    // therefore leaves an empty file rather than none.
    void write(const std::filesystem::path& file, const std::string& contents) const
    {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << contents;
    }

    HubApi hub() const { return HubApi(HubApi::Options{.downloadBase = base_}); }

    platform::TemporaryDirectory folder_{"hub"};
    // Initialised from the temporary folder, so the order of these two members matters.
    std::filesystem::path base_ = folder_.path();
};

TEST_F(HubFolder, KeepsRepositoriesUnderModelsByOrganisationAndName)
{
    EXPECT_EQ(hub().localRepoLocation("openai/whisper-tiny"), base_ / "models" / "openai" / "whisper-tiny");
    EXPECT_EQ(hub().localRepoLocation("gpt2"), base_ / "models" / "gpt2");
}

TEST_F(HubFolder, RejectsRepositoryNamesThatLeaveTheModelsFolder)
{
    // The list covers empty parts, absolute paths, dot segments and too many parts. The backslash
    // entry holds no slash at all, so splitting on slashes alone would take it for a single plain
    // name.
    for (const auto* repoId :
         {"", "/", "openai/", "/abs", "..", "openai/..", "../x", "a/b/c", "a//b", "a\\..\\b", "."}) {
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
    // Has to be in force before the client below is constructed, whose default folder comes from
    // this variable. The last check passes its own map without the variable and so gets the folder
    // under HOME.
    const platform::Env::Override environment{{"TARNWELL_DATA_ROOT", "/data/root"}};
    const HubApi hub;
    EXPECT_EQ(hub.downloadBase(), std::filesystem::path("/data/root/huggingface"));
    EXPECT_EQ(hub.endpoint(), "https://huggingface.co");
    EXPECT_FALSE(hub.token());
    EXPECT_FALSE(hub.useBackgroundSession());
    EXPECT_EQ(HubApi::defaultDownloadBase(platform::Env::fromMap({{"HOME", "/home/u"}})),
              std::filesystem::path("/home/u/.local/share/huggingface"));
}

TEST_F(HubFolder, SnapshotUsesALocalCopyWithAMatchingFile)
{
    write(base_ / "models/openai/whisper-tiny/sub/tokenizer.json", "{}");
    EXPECT_EQ(hub().snapshot("openai/whisper-tiny", {"*.json"}), base_ / "models/openai/whisper-tiny");

    try {
        // The repository's folder exists but holds only a JSON file; a folder without a match for
        // the pattern does not count as a local copy.
        hub().snapshot("openai/whisper-tiny", {"*.bin"});
        FAIL() << "expected an error";
    } catch (const HubError& error) {
        EXPECT_EQ(error.errorCase(), HubError::Case::offline);
        EXPECT_TRUE(std::string_view(error.what())
                        .starts_with("Repository not available locally: openai/whisper-tiny, and the hub gave no "
                                     "answer: "))
            << error.what();
    }
    EXPECT_THROW(hub().snapshot("openai/whisper-base", {"*.json"}), HubError);

    // A file linked in from elsewhere counts by its place in the copy, not by its target's.
    write(base_ / "elsewhere/model.safetensors", "w");
    std::filesystem::create_directories(base_ / "models/openai/whisper-small");
    std::filesystem::create_symlink(base_ / "elsewhere/model.safetensors",
                                    base_ / "models/openai/whisper-small/model.safetensors");
    EXPECT_EQ(hub().snapshot("openai/whisper-small", {"model.safetensors"}), base_ / "models/openai/whisper-small");
}

TEST_F(HubFolder, ConfigurationReaderReadsTheTokenizerFiles)
{
    const platform::ModelConfigurationReader reader(base_);
    // A missing configuration is an empty result, while missing tokenizer data is an error.
    EXPECT_FALSE(reader.tokenizerConfig());
    EXPECT_THROW(reader.tokenizerData(), HubError);

    write(base_ / "tokenizer_config.json", R"({"tokenizer_class": "WhisperTokenizer"})");
    write(base_ / "tokenizer.json", R"({"version": "1.0"})");
    EXPECT_EQ(reader.tokenizerConfig()->at("tokenizer_class"), "WhisperTokenizer");
    EXPECT_EQ(reader.tokenizerData().at("version"), "1.0");

    // A file that exists but holds no JSON is reported as invalid, not treated like the missing
    // one above.
    write(base_ / "tokenizer_config.json", "");
    try {
        reader.tokenizerConfig();
        FAIL() << "expected an error";
    } catch (const HubError& error) {
        EXPECT_EQ(error.errorCase(), HubError::Case::invalidJson);
    }
}

} // namespace
