/*
 * Runs the facade's download, config fetch and setup paths against a model repository on a
 * loopback HTTP server. A test first calls serve(), which registers the listing and a route per
 * file, and then points the facade at server_.baseURL() with base_ as the download directory.
 * Results are judged by the returned folder, the files on disk, the text of the thrown
 * WhisperError, or the engine's log lines. Server and directory belong to the fixture, so no test
 * sees another's files.
 */
#include "FacadeTestSupport.hpp"

#include <gtest/gtest.h>

#include "Quillon/Core/Quillon.hpp"
#include "Quillon/Utilities/Constants.hpp"
#include "Quillon/Utilities/WhisperError.hpp"
#include "Quillon/tests/Support/EngineLogCapture.hpp"

namespace quillon::testing {
namespace {

// Member order matters: repository_ keeps a reference to server_, so the server has to be
// constructed first and destroyed after it.
class FacadeRepository : public ::testing::Test {
protected:
    std::filesystem::path download(const std::string& variant) const
    {
        return Quillon::download(variant, base_.path(), false, FakeRepository::name, std::nullopt, server_.baseURL());
    }

    // Returns the message of the expected failure. A download that succeeds yields "no error",
    // which then fails the caller's comparison instead of passing unnoticed.
    std::string downloadError(const std::string& variant) const
    {
        try {
            download(variant);
        } catch (const WhisperError& error) {
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
            // this function returns a string.
            EXPECT_EQ(error.errorCase(), WhisperError::Case::modelsUnavailable);
            return error.what();
        }
        return "no error";
    }

    // Downloads land below the base directory in models/, followed by the repository name, with
    // the variant folders directly inside.
    std::filesystem::path repoFolder() const { return base_ / "models/bracken/quillon-coreml-mirror"; }

    platform::HttpTestServer server_;
    FakeRepository repository_{server_};
    platform::TemporaryDirectory base_{"facade-repository"};
};

TEST_F(FacadeRepository, DownloadsTheOneFolderOfAVariant)
{
    repository_.serve({{"config.json", "{}"},
                       {"openai_whisper-small/AudioEncoder.mlmodelc/model.json", "e"},
                       {"distil-whisper_small/AudioEncoder.mlmodelc/model.json", "d"},
                       {"openai_whisper-tiny/AudioEncoder.mlmodelc/model.json", "t"}});
    const EngineLogCapture log;

    // "*small/*" finds two folders, "*openai*small/*" one.
    const auto folder = download("small");

    EXPECT_EQ(folder, repoFolder() / "openai_whisper-small");
    EXPECT_EQ(readFile(folder / "AudioEncoder.mlmodelc/model.json"), "e");
    EXPECT_FALSE(std::filesystem::exists(repoFolder() / "distil-whisper_small"));
    const auto lines = log.lines();
    // Guards the indexing below. The count is a lower bound because lines after the first four are
    // not part of this check.
    ASSERT_GE(lines.size(), 4U);
    EXPECT_EQ(lines[0], "Searching for models matching \"*small/*\" in bracken/quillon-coreml-mirror");
    EXPECT_EQ(lines[1], "Multiple models found matching \"*small/*\"");
    EXPECT_EQ(lines[2], "Searching for models matching \"*openai*small/*\" in bracken/quillon-coreml-mirror");
    EXPECT_EQ(lines[3], "Downloading model openai_whisper-small...");

    EXPECT_EQ(download("tiny"), repoFolder() / "openai_whisper-tiny");
}

TEST_F(FacadeRepository, FailsWhenNoSingleFolderMatches)
{
    // "base*" matches both base folders even after narrowing to openai. Plain "base" would be
    // unique, since "base/" does not occur in "openai_whisper-base_216MB/a". The errors quote the
    // narrowed pattern, the last one tried.
    repository_.serve({{"openai_whisper-base/a", "1"},
                       {"openai_whisper-base_216MB/a", "2"},
                       {"openai_whisper-medium", "3"}});
    EXPECT_EQ(downloadError("large"), "No models found matching \"*openai*large/*\" in bracken/quillon-coreml-mirror");
    EXPECT_EQ(downloadError("base*"), "Multiple models found matching \"*openai*base*/*\" in bracken/quillon-coreml-mirror");
    // A listed path without "/" is a folder of its own, but matches no "<folder>/*" pattern.
    EXPECT_EQ(downloadError("medium"), "No models found matching \"*openai*medium/*\" in bracken/quillon-coreml-mirror");
}

TEST_F(FacadeRepository, ModelSupportComesFromTheRepositoryOrTheBuiltInTable)
{
    const nlohmann::json config{
        {"name", "quillon-coreml"},
        {"version", "1"},
        {"device_support",
         {{{"identifiers", {""}}, {"models", {{"default", "openai_whisper-base"}, {"supported", {"openai_whisper-base"}}}}}}}};
    auto older = config;
    older["name"] = "quillon-coreml-old";
    // Both names match "config*.json". "config-old.json" sorts ahead of "config.json" because '-'
    // precedes '.', and serve() lists the files in map order, so the older file is the first
    // match.
    repository_.serve({{"config.json", config.dump()}, {"config-old.json", older.dump()}});

    const auto fetched = Quillon::fetchModelSupportConfig(FakeRepository::name, base_.path(), std::nullopt, "config.json",
                                                          server_.baseURL());
    EXPECT_EQ(fetched.repoName(), "quillon-coreml");
    EXPECT_EQ(fetched.modelSupport("anything").defaultModel, "openai_whisper-base");

    {
        // Every capture has its own block, so its line count starts at zero and it ends before the
        // next one begins.
        const EngineLogCapture log(bracken::Logging::LogLevel::info);
        const auto first = Quillon::fetchModelSupportConfig(FakeRepository::name, base_.path(), std::nullopt,
                                                            "config*.json", server_.baseURL());
        EXPECT_EQ(first.repoName(), "quillon-coreml-old");
        ASSERT_EQ(log.lines().size(), 1U);
        EXPECT_EQ(log.lines()[0], "Multiple config files found (2): [\"config-old.json\", \"config.json\"]. Using first "
                                  "matching file: config-old.json");
    }
    {
        const EngineLogCapture log(bracken::Logging::LogLevel::info);
        const auto fallback = Quillon::fetchModelSupportConfig(FakeRepository::name, base_.path(), std::nullopt,
                                                               "missing.json", server_.baseURL());
        EXPECT_EQ(fallback.repoName(), Constants::fallbackRepoName);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"No config files found matching \"missing.json\" in "
                                                        "bracken/quillon-coreml-mirror, using fallback"});
    }
    {
        // Nothing is expected to listen on port 1, so the request itself fails. The fetch logs the
        // error and returns the built-in table instead of throwing. Just the start of the line is
        // compared, since the rest is the transport's own text.
        const EngineLogCapture log(bracken::Logging::LogLevel::error);
        const auto fallback = Quillon::fetchModelSupportConfig(FakeRepository::name, base_.path(), std::nullopt,
                                                               "config.json", "http://127.0.0.1:1");
        EXPECT_EQ(fallback.repoName(), Constants::fallbackRepoName);
        ASSERT_EQ(log.lines().size(), 1U);
        EXPECT_TRUE(log.lines()[0].starts_with("Fetch model support config failed with error: ")) << log.lines()[0];
    }
}

TEST_F(FacadeRepository, SetupReportsADownloadFailureWithItsCause)
{
    repository_.serve({{"openai_whisper-tiny/a", "1"}});
    try {
        // The constructor downloads even without the load option, so the failure surfaces here,
        // with the download's message appended after "Error: ".
        Quillon(QuillonConfig{.model = "huge", .downloadBase = base_.path(), .modelRepo = FakeRepository::name,
                              .modelEndpoint = server_.baseURL()});
        FAIL() << "expected an error";
    } catch (const WhisperError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Model not found. Please check the model or repo name and try again.\nError: No models found "
                  "matching \"*openai*huge/*\" in bracken/quillon-coreml-mirror");
    }
}

// The whole road of a user's first transcription: the variant is downloaded from the
// repository, loaded with its tokenizer, and a WAV file is transcribed.
TEST_F(FacadeRepository, DownloadsLoadsAndTranscribesAMicroModel)
{
    const auto& model = MicroModel::shared();
    auto files = filesBelow(model.variantFolder, model.folderName());
    repository_.serve(files);
    // Drops the 15-character prefix: "openai_whisper-tiny" would give "tiny". The rest serves both
    // as the search term and as the expected name of the detected variant.
    const auto variant = model.folderName().substr(std::string("openai_whisper-").size());

    Quillon quillon(QuillonConfig{.model = variant,
                                  .downloadBase = base_.path(),
                                  .modelRepo = FakeRepository::name,
                                  .modelEndpoint = server_.baseURL(),
                                  .load = true});

    EXPECT_EQ(quillon.modelState(), bracken::ModelState::loaded);
    EXPECT_EQ(quillon.modelFolder(), repoFolder() / model.folderName());
    EXPECT_EQ(to_string(quillon.modelVariant()), variant);
    ASSERT_TRUE(quillon.tokenizer());
    // Comparing sizes with the served contents catches missing and truncated files.
    for (const auto& [path, contents] : files) {
        EXPECT_EQ(std::filesystem::file_size(repoFolder() / path), contents.size()) << path;
    }

    const auto wav = base_ / "tones.wav";
    // Two seconds at the default 16000 Hz make 32000 samples.
    writeToneWav(wav, 2.0);
    DecodingOptions options;
    // No temperature retries and a small sample length keep decoding short. The text is not
    // checked, just that audio was loaded and at least one decoding loop ran.
    options.temperatureFallbackCount = 0;
    options.sampleLength = 16;
    const auto results = quillon.transcribe(wav.string(), options);
    ASSERT_EQ(results.size(), 1U);
    EXPECT_GT(results[0]->timings().audioLoading, 0.0);
    EXPECT_GE(results[0]->timings().totalDecodingLoops, 1.0);
}

} // namespace
} // namespace quillon::testing
