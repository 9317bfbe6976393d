// Finding and loading the tokenizer of a variant from local folders.
#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Hub/HubError.hpp"
#include "Quillon/Core/Text/WhisperTokenizerWrapper.hpp"
#include "Quillon/Utilities/ModelUtilities.hpp"
#include "Quillon/tests/Support/EngineLogCapture.hpp"
#include "TestSupport/FixtureTokenizer.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using quillon::ModelVariant;
using Lines = std::vector<std::string>;

const std::filesystem::path fixture = testsupport::fixtureTokenizerFolder();

// Each test takes a temporary folder as its base, puts tokenizer files at some of the places
// searched, and judges the search by the folder chosen and by the log lines, whose order shows the
// order of the search.
class LoadTokenizer : public ::testing::Test {
protected:
    // Links the real tokenizer files into `folder` (or only some of them).
    static void provide(const std::filesystem::path& folder,
                        const std::vector<std::string>& names = {"tokenizer.json", "tokenizer_config.json"})
    {
        std::filesystem::create_directories(folder);
        for (const auto& name : names) {
            // Throws if the link is already there, so a test can provide the same file in a folder
            // just once.
            std::filesystem::create_symlink(fixture / name, folder / name);
        }
    }

    // The search looks for tokenizer.json alone. A missing tokenizer_config.json shows up only
    // after a folder has been chosen.
    static std::string checking(const std::filesystem::path& folder, bool found)
    {
        return "Checking for local tokenizer at " + (folder / "tokenizer.json").string() + " - " +
               (found ? "found" : "not found");
    }

    static std::filesystem::path folderOf(const std::shared_ptr<const quillon::WhisperTokenizer>& tokenizer)
    {
        // The cast to a reference throws for a tokenizer of another class, and value() throws when
        // there is no folder, so either case fails the test instead of yielding an empty path.
        return dynamic_cast<const quillon::WhisperTokenizerWrapper&>(*tokenizer).tokenizerFolder().value();
    }

    // Declared before repoFolder_, whose initialiser reads it.
    platform::TemporaryDirectory base_{"load-tokenizer"};
    std::filesystem::path repoFolder_ = base_ / "models/openai/whisper-tiny";
};

// The only tokenizer sits in the fourth of five places. The search ends at the first hit, so
// `never` leaves no line in the log, and `other` shows that an existing but empty folder is passed
// over.
TEST_F(LoadTokenizer, SearchesTheRepositoryThenTheTokenizerFolderThenTheExtraPaths)
{
    const auto other = base_ / "other";
    std::filesystem::create_directories(other);
    const quillon::testing::EngineLogCapture log;
    const auto tokenizer = quillon::ModelUtilities::loadTokenizer(ModelVariant::tiny, base_.path(),
                                                                  {other, fixture, base_ / "never"}, false);

    EXPECT_EQ(folderOf(tokenizer), fixture);
    EXPECT_EQ(tokenizer->specialTokens().timeTokenBegin, 50364);
    EXPECT_EQ(log.lines(), (Lines{
                               checking(repoFolder_, false),
                               checking(base_.path(), false),
                               checking(other, false),
                               checking(fixture, true),
                               "Found local tokenizer at " + fixture.string(),
                               "Loading tokenizer from " + fixture.string(),
                           }));
}

// All three places hold a tokenizer here, so the order alone decides. The three log lines are the
// check, the find and the load, which leaves no room for a check of the base folder or the extra
// path.
TEST_F(LoadTokenizer, TheRepositoryFolderWins)
{
    const auto repoFolder = base_ / "models/openai/whisper-small.en";
    provide(repoFolder);
    provide(base_.path());
    const quillon::testing::EngineLogCapture log;
    const auto tokenizer =
        quillon::ModelUtilities::loadTokenizer(ModelVariant::smallEn, base_.path(), {fixture}, false);
    EXPECT_EQ(folderOf(tokenizer), repoFolder);
    EXPECT_EQ(log.lines().size(), 3U);
    EXPECT_EQ(log.lines().front(), checking(repoFolder, true));
}

TEST_F(LoadTokenizer, WithoutATokenizerFolderTheHubsDefaultBaseIsSearched)
{
    const auto repoFolder = base_ / "huggingface/models/openai/whisper-base";
    provide(repoFolder);
    // Without a folder argument the base is `huggingface` under this data root. The override is a
    // named object so that it lives past the call below.
    const platform::Env::Override environment{{"TARNWELL_DATA_ROOT", base_.path().string()}};
    const auto tokenizer = quillon::loadTokenizer(ModelVariant::base, std::nullopt, false);
    EXPECT_EQ(folderOf(tokenizer), repoFolder);
}

// The search settles on the base folder because tokenizer.json is there. The missing configuration
// does not send it on to the complete fixture folder that comes next.
TEST_F(LoadTokenizer, AFolderWithoutConfigurationLeadsToADownload)
{
    provide(base_.path(), {"tokenizer.json"});
    const quillon::testing::EngineLogCapture log;
    EXPECT_THROW(quillon::ModelUtilities::loadTokenizer(ModelVariant::tiny, base_.path(), {fixture}, false),
                 platform::HubError);
    EXPECT_EQ(log.lines(), (Lines{
                               checking(repoFolder_, false),
                               checking(base_.path(), true),
                               "Found local tokenizer at " + base_.path().string(),
                               "Tokenizer configuration not found in local config",
                               "Downloading tokenizer from Hub at " + repoFolder_.string(),
                           }));
}

TEST_F(LoadTokenizer, AnUnreadableLocalTokenizerLeadsToADownload)
{
    provide(base_.path(), {"tokenizer_config.json"});
    // The temporary stream closes at the end of this statement, so the cut-off JSON is on disk
    // before loading begins.
    std::ofstream(base_ / "tokenizer.json") << "{\"model\":";
    const quillon::testing::EngineLogCapture log;
    EXPECT_THROW(quillon::ModelUtilities::loadTokenizer(ModelVariant::tiny, base_.path(), {}, false),
                 platform::HubError);
    ASSERT_EQ(log.lines().size(), 5U);
    // The lines before this one belong to the search that found the file. The parse error is only
    // logged, and the exception the caller sees comes from the download that follows.
    EXPECT_EQ(log.lines()[3],
              "Error loading local tokenizer: File is not valid JSON: " + (base_ / "tokenizer.json").string());
    EXPECT_EQ(log.lines()[4], "Downloading tokenizer from Hub at " + repoFolder_.string());
}

TEST_F(LoadTokenizer, NoLocalTokenizerLeadsToADownload)
{
    const quillon::testing::EngineLogCapture log;
    // EXPECT_THROW would check the type alone, and here the case inside the error matters. FAIL
    // returns from the test without throwing, so the handler cannot hide a missing error.
    try {
        quillon::ModelUtilities::loadTokenizer(ModelVariant::largev3, base_.path(), {}, true);
        FAIL() << "expected an error";
    } catch (const platform::HubError& error) {
        EXPECT_EQ(error.errorCase(), platform::HubError::Case::offline);
    }
    const auto repoFolder = base_ / "models/openai/whisper-large-v3";
    EXPECT_EQ(log.lines(), (Lines{
                               checking(repoFolder, false),
                               checking(base_.path(), false),
                               "No tokenizer found in any local search paths",
                               "Downloading tokenizer from Hub at " + repoFolder.string(),
                           }));
}

} // namespace
