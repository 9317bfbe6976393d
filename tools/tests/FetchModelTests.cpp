// tarnwell-fetch-model against a loopback hub serving the public checkpoint: the folder the
// application loads is made once, and a second run finds it without the hub.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Quillon/tests/Support/CheckpointHub.hpp"
#include "TarnwellInference/WhisperEngine.hpp"
#include "TarnwellInference/WhisperModelFolder.hpp"
#include "TestSupport/FullDisk.hpp"
#include "TestSupport/TestFiles.hpp"
#include "tools/tests/BackgroundRun.hpp"
#include "tools/tests/FetchModelRun.hpp"

namespace {

using toolstest::fetchModel;

TEST(FetchModel, MakesTheApplicationsModelFolderOnceThenFindsItOffline)
{
    const platform::TemporaryDirectory dataRoot("fetch-model");
    const auto folder = tarnwell::WhisperModelFolder::variantFolder("small", dataRoot.path());
    {
        platform::HttpTestServer hub;
        const quillon::testing::CheckpointHub checkpoint(hub, "small");
        const auto run = fetchModel(dataRoot.path(), "--endpoint " + hub.baseURL() + " small");
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.output.find(folder.string()), std::string::npos) << run.output;
        EXPECT_TRUE(tarnwell::WhisperEngine::isModelCached("small", dataRoot.path()));
    }
    const auto offline = fetchModel(dataRoot.path(), "--endpoint http://127.0.0.1:9");
    EXPECT_EQ(offline.status, 0) << "the cached folder needs no hub";
    EXPECT_NE(offline.output.find(folder.string()), std::string::npos) << offline.output;

    EXPECT_EQ(fetchModel(dataRoot.path(), "--bogus").status, 2);
    EXPECT_EQ(fetchModel(dataRoot.path(), "--endpoint http://127.0.0.1:9 tiny").status, 1)
        << "nothing to fetch from and nothing cached";
}

// A folder of which a file the load reads is damaged is not installed, whether its length or only
// its digest shows it: without a hub the tool says so, with one it converts the model again.
TEST(FetchModel, ADamagedFolderIsNotReportedInstalledAndIsMadeAgain)
{
    const platform::TemporaryDirectory dataRoot("fetch-model-damaged");
    const auto folder = tarnwell::WhisperModelFolder::variantFolder("small", dataRoot.path());
    platform::HttpTestServer hub;
    const quillon::testing::CheckpointHub checkpoint(hub, "small");
    ASSERT_EQ(fetchModel(dataRoot.path(), "--endpoint " + hub.baseURL() + " small").status, 0);

    // Damage that keeps the file's length.
    const auto twoBytesChanged = [](const std::filesystem::path& file) {
        auto text = testsupport::readFile(file);
        const std::string from = "\"model_max_length\": 1024";
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, from.size(), "\"model_max_length\": 1099");
        testsupport::writeFile(file, text);
    };
    const auto zeroed = [](const std::filesystem::path& file) {
        testsupport::writeFile(file, std::string(std::filesystem::file_size(file), '\0'));
    };
    struct Case {
        const char* file;
        std::function<void(const std::filesystem::path&)> damage;
        const char* why;
    };
    const Case cases[] = {
        {"tokenizer.json",
         [](const std::filesystem::path& file) {
             std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
         },
         "a tokenizer cut short"},
        {"tokenizer.json", [](const std::filesystem::path& file) { testsupport::writeFile(file, "{}"); },
         "a tokenizer replaced by an empty object"},
        {"tokenizer_config.json", [](const std::filesystem::path& file) { std::filesystem::remove(file); },
         "no tokenizer configuration"},
        {"tokenizer_config.json", twoBytesChanged, "two bytes of the tokenizer configuration changed: only the digest tells"},
        {"TextDecoder.mlmodelc/weights.bin", zeroed, "the decoder's weights zeroed at their length: only the digest tells"},
        {"TextDecoder.mlmodelc/weights.bin",
         [&](const std::filesystem::path& file) {
             std::filesystem::remove(folder / "manifest.json");
             zeroed(file);
         },
         "no manifest and zeroed weights: nothing tells them whole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto whole = testsupport::readFile(folder / c.file);
        c.damage(folder / c.file);
        const auto offline = fetchModel(dataRoot.path(), "--endpoint http://127.0.0.1:9 small");
        EXPECT_EQ(offline.status, 1);
        EXPECT_EQ(offline.output.find(" MB)"), std::string::npos) << "reported installed: " << offline.output;

        const auto run = fetchModel(dataRoot.path(), "--endpoint " + hub.baseURL() + " small");
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.output.find(folder.string() + " ("), std::string::npos) << run.output;
        EXPECT_EQ(testsupport::readFile(folder / c.file), whole);
    }
}

// A disk that fills up in the middle of the download, or a quota that runs out there, is named,
// with what the download still needs: the bytes listed and not yet on disk, the part fetched kept
// to be continued. Nothing is installed.
TEST(FetchModel, AFullDiskIsNamedWithWhatTheDownloadStillNeeds)
{
    platform::HttpTestServer hub;
    const quillon::testing::CheckpointHub checkpoint(hub, "small");
    std::uint64_t total = 0;
    for (const auto& [name, contents] : checkpoint.files()) total += contents.size();
    const std::uint64_t room = total / 2;
    const auto stillNeeded = std::to_string((total - room + (1 << 20) - 1) >> 20) + " MB";
    struct Case {
        int error;
        const char* why;
    };
    const Case cases[] = {{ENOSPC, "the disk is full"}, {EDQUOT, "the user's quota is spent"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const platform::TemporaryDirectory dataRoot("fetch-model-full-disk");
        const auto checkpointFolder =
            tarnwell::WhisperModelFolder::downloadBase(dataRoot.path()) / "models" / checkpoint.repo();
        toolstest::BackgroundRun run(dataRoot.path(), {"--endpoint", hub.baseURL(), "small"},
                                     testsupport::FullDisk::environment(checkpointFolder, room, c.error));
        EXPECT_EQ(run.finish(), 1) << run.output();
        EXPECT_NE(run.output().find("the disk is full: the download still needs " + stillNeeded), std::string::npos)
            << run.output();
        EXPECT_FALSE(tarnwell::WhisperEngine::isModelCached("small", dataRoot.path()));
    }
}

} // namespace
