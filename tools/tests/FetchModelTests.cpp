// tarnwell-fetch-model against a loopback hub serving the public checkpoint: the folder the
// application loads is made once, and a second run finds it without the hub.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/CoreML/Whisper/WhisperConverter.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Hub/HubError.hpp"
#include "TestSupport/Http2TestServer.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Quillon/tests/Support/CheckpointHub.hpp"
#include "TarnwellInference/WhisperEngine.hpp"
#include "TarnwellInference/WhisperModelFolder.hpp"
#include "TestSupport/FullDisk.hpp"
#include "TestSupport/SmallDisk.hpp"
#include "TestSupport/TestFiles.hpp"
#include "tools/tests/BackgroundRun.hpp"
#include "tools/tests/FetchModelRun.hpp"

namespace {

using toolstest::fetchModel;

// How the tool names a full disk, before the megabytes to free.
constexpr std::string_view diskFullWords = "the disk is full: free up ";

// The megabytes a run's output names to free; none when it names none.
std::optional<std::uint64_t> megabytesNamed(const std::string& output)
{
    const auto at = output.find(diskFullWords);
    if (at == std::string::npos) return std::nullopt;
    return std::stoull(output.substr(at + diskFullWords.size()));
}

// The bytes of the checkpoint's files.
std::uint64_t checkpointBytes(const quillon::testing::CheckpointHub& checkpoint)
{
    std::uint64_t total = 0;
    for (const auto& [name, contents] : checkpoint.files()) total += contents.size();
    return total;
}

// The bytes the model folder made of the checkpoint takes, as its conversion counts them.
std::uint64_t folderBytes(const quillon::testing::CheckpointHub& checkpoint)
{
    const platform::TemporaryDirectory folder("fetch-model-checkpoint");
    for (const auto& [name, contents] : checkpoint.files()) testsupport::writeFile(folder / name, contents);
    return platform::WhisperConverter{.checkpoint = folder.path()}.variantFolderBytes();
}

// What a download cut in the middle of the weights leaves of `checkpoint` below `dataRoot`.
void leavePartialDownload(const std::filesystem::path& dataRoot, const quillon::testing::CheckpointHub& checkpoint)
{
    const auto folder = tarnwell::WhisperModelFolder::downloadBase(dataRoot) / "models" / checkpoint.repo();
    testsupport::writeFile(folder / "config.json", checkpoint.files().at("config.json"));
    const auto& weights = checkpoint.files().at("model.safetensors");
    testsupport::writeFile(folder / "model.safetensors.incomplete", weights.substr(0, weights.size() / 2));
}

// What a failed conversion leaves of `files` below `dataRoot`: the whole checkpoint, kept for the
// next run.
void leaveCheckpoint(const std::filesystem::path& dataRoot, const std::string& repo,
                     const std::map<std::string, std::string>& files)
{
    const auto folder = tarnwell::WhisperModelFolder::downloadBase(dataRoot) / "models" / repo;
    for (const auto& [name, contents] : files) testsupport::writeFile(folder / name, contents);
}

// The manifest of the model folder the tool makes of what `hub` serves on a data folder of its own: the
// lengths and digests of every file, which tell a model converted from other bytes.
std::string manifestOfAWholeRun(const platform::HttpTestServer& hub)
{
    const platform::TemporaryDirectory dataRoot("fetch-model-reference");
    EXPECT_EQ(fetchModel(dataRoot.path(), "--endpoint " + hub.baseURL() + " small").status, 0);
    return testsupport::readFile(tarnwell::WhisperModelFolder::variantFolder("small", dataRoot.path()) /
                                 "manifest.json");
}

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
// with what the download still needs: here, where the disk's free count shows room, no less than
// the bytes listed and not yet on disk, the part fetched kept to be continued. Nothing is installed.
TEST(FetchModel, AFullDiskIsNamedWithWhatTheDownloadStillNeeds)
{
    platform::HttpTestServer hub;
    const quillon::testing::CheckpointHub checkpoint(hub, "small");
    const std::uint64_t total = checkpointBytes(checkpoint);
    const std::uint64_t room = total / 2;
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
        const auto named = megabytesNamed(run.output());
        ASSERT_TRUE(named) << run.output();
        EXPECT_GE(*named * platform::HubError::megabyte, total - room) << run.output();
        EXPECT_FALSE(tarnwell::WhisperEngine::isModelCached("small", dataRoot.path()));
    }
}

// The space a disk too small names is what the next run needs, in whole megabytes rounded up:
// grown by exactly as many megabytes as named, the disk takes the checkpoint, the model made of it
// and the reserve it must leave, whether the download or the conversion found it too small. Each
// disk is sized to leave half a megabyte over the whole ones to free, so that a figure rounded down
// falls short, and one above the need shows. A disk grown for the conversion converts the
// checkpoint the first run fetched, without fetching it again.
TEST(FetchModel, ADiskGrownByTheSpaceNamedTakesTheNextRun)
{
    platform::HttpTestServer hub;
    const quillon::testing::CheckpointHub checkpoint(hub, "small");
    const std::uint64_t reserve = platform::Paths::reservedFreeBytes;
    const std::uint64_t listed = checkpointBytes(checkpoint);
    const std::uint64_t need = listed + folderBytes(checkpoint) + reserve;
    const struct {
        std::uint64_t about;
        const char* why;
    } cases[] = {
        {reserve / 2, "less free than the reserve"},
        {reserve + listed / 2, "the reserve free, and half the checkpoint"},
        {reserve + listed + (need - reserve - listed) / 2, "room for the checkpoint, not for the model made of it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::uint64_t wholeMegabytes = (need - c.about) / platform::HubError::megabyte;
        const std::uint64_t toFree = wholeMegabytes * platform::HubError::megabyte + platform::HubError::megabyte / 2;
        testsupport::SmallDisk disk(need - toFree);
        if (disk.skipReason()) GTEST_SKIP() << *disk.skipReason();
        toolstest::BackgroundRun refused(disk.path(), {"--endpoint", hub.baseURL(), "small"});
        ASSERT_EQ(refused.finish(), 1) << refused.output();
        const auto named = megabytesNamed(refused.output());
        ASSERT_TRUE(named) << refused.output();
        EXPECT_EQ(*named, wholeMegabytes + 1) << refused.output();
        const auto fetched = checkpoint.requestsFor("model.safetensors").size();

        disk.grow(*named * platform::HubError::megabyte);
        toolstest::BackgroundRun next(disk.path(), {"--endpoint", hub.baseURL(), "small"});
        EXPECT_EQ(next.finish(), 0) << next.output();
        EXPECT_TRUE(tarnwell::WhisperEngine::isModelCached("small", disk.path()));
        if (c.about > reserve + listed) {
            EXPECT_EQ(checkpoint.requestsFor("model.safetensors").size(), fetched) << "fetched again";
        }
    }
}

// A hub that lists no sizes leaves the space the download needs unknown: the words say so, rather
// than name a figure.
TEST(FetchModel, AHubThatListsNoSizesSaysTheSpaceNeededIsNotKnown)
{
    platform::HttpTestServer hub;
    const quillon::testing::CheckpointHub checkpoint(hub, "small");
    nlohmann::json siblings = nlohmann::json::array();
    for (const auto& [name, contents] : checkpoint.files()) siblings.push_back({{"rfilename", name}});
    hub.route("GET", "/api/models/" + checkpoint.repo() + "/revision/main",
              platform::HttpTestServer::Response{.body = nlohmann::json{{"siblings", siblings}}.dump()});
    testsupport::SmallDisk disk(platform::Paths::reservedFreeBytes / 2);
    if (disk.skipReason()) GTEST_SKIP() << *disk.skipReason();

    toolstest::BackgroundRun run(disk.path(), {"--endpoint", hub.baseURL(), "small"});
    EXPECT_EQ(run.finish(), 1) << run.output();
    EXPECT_NE(run.output().find("the disk is full, and the hub lists no size for a file still to fetch, so how much "
                                "more space the download needs is not known"),
              std::string::npos)
        << run.output();
}

// A hub whose certificate no authority of the system vouches for is named as such, not as a model
// missing from the disk.
TEST(FetchModel, AHubWhoseCertificateIsRefusedIsNamedSo)
{
    platform::testing::Http2TestServer untrusted;
    if (untrusted.skipReason()) GTEST_SKIP() << *untrusted.skipReason();
    auto endpoint = untrusted.url("");
    endpoint.pop_back(); // the hub's address has no trailing slash
    const platform::TemporaryDirectory dataRoot("fetch-model-certificate");

    toolstest::BackgroundRun run(dataRoot.path(), {"--endpoint", endpoint, "tiny"});
    EXPECT_EQ(run.finish(), 1) << run.output();
    EXPECT_NE(run.output().find("server certificate untrusted"), std::string::npos) << run.output();
}

// What a cut download left on disk does not stand in for a hub that gives no answer: the tool names
// why it gave none, in words and in detail, rather than a file missing from the disk.
TEST(FetchModel, APartialDownloadDoesNotHideWhyTheHubGaveNoAnswer)
{
    platform::testing::Http2TestServer untrusted;
    if (untrusted.skipReason()) GTEST_SKIP() << *untrusted.skipReason();
    auto tlsEndpoint = untrusted.url("");
    tlsEndpoint.pop_back(); // the hub's address has no trailing slash
    platform::HttpTestServer hub;
    const quillon::testing::CheckpointHub checkpoint(hub, "tiny");
    const struct {
        std::string endpoint;
        const char* words;
        const char* detail;
        const char* why;
    } cases[] = {
        {tlsEndpoint, "the hub's certificate is not trusted (", "server certificate untrusted",
         "a certificate no authority of the system vouches for"},
        {"http://127.0.0.1:1", "the hub does not answer (", "cannot connect to host", "a hub that does not listen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const platform::TemporaryDirectory dataRoot("fetch-model-partial");
        leavePartialDownload(dataRoot.path(), checkpoint);
        toolstest::BackgroundRun run(dataRoot.path(), {"--endpoint", c.endpoint, "tiny"});
        EXPECT_EQ(run.finish(), 1) << run.output();
        EXPECT_NE(run.output().find(c.words), std::string::npos) << run.output();
        EXPECT_NE(run.output().find(c.detail), std::string::npos) << run.output();
        EXPECT_EQ(run.output().find("File not found"), std::string::npos) << run.output();
    }
}

} // namespace

namespace {

// A checkpoint kept on disk from a run whose conversion failed, damaged since without a change of
// length, is not converted as it is: damage the listed hash tells (inside the weights' tensor data,
// which no parse notices) and damage only the converter's parse tells (a configuration the hub
// lists no hash for) each have the file fetched again, and the model made is the one the hub's
// checkpoint makes.
TEST(FetchModel, AKeptCheckpointDamagedOnDiskIsFetchedAgainAndConvertedRight)
{
    platform::HttpTestServer hub;
    const quillon::testing::CheckpointHub checkpoint(hub, "small");
    const auto reference = manifestOfAWholeRun(hub);
    const auto byteChangedNearTheEnd = [](std::string text) {
        text[text.size() - 100] = static_cast<char>(text[text.size() - 100] ^ 0x10);
        return text;
    };
    const auto notAnObject = [](std::string text) {
        text[text.find('{')] = '[';
        return text;
    };
    const struct {
        const char* file;
        std::function<std::string(std::string)> damage;
        const char* why;
    } cases[] = {
        {"model.safetensors", byteChangedNearTheEnd, "a byte of the last tensor's data changed: the hash tells"},
        {"config.json", notAnObject, "a configuration that no longer parses, listed with no hash: the parse tells"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const platform::TemporaryDirectory dataRoot("fetch-model-kept");
        auto kept = checkpoint.files();
        kept[c.file] = c.damage(kept[c.file]);
        ASSERT_EQ(kept[c.file].size(), checkpoint.files().at(c.file).size());
        leaveCheckpoint(dataRoot.path(), checkpoint.repo(), kept);
        const auto fetched = checkpoint.requestsFor(c.file).size();

        const auto run = fetchModel(dataRoot.path(), "--endpoint " + hub.baseURL() + " small");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_GT(checkpoint.requestsFor(c.file).size(), fetched) << "the kept file is fetched again";
        EXPECT_EQ(testsupport::readFile(tarnwell::WhisperModelFolder::variantFolder("small", dataRoot.path()) /
                                        "manifest.json"),
                  reference)
            << "converted from other bytes than the hub's";
    }
}

// A checkpoint the hub itself serves malformed (weights that are no safetensors file, listed with
// their own hash) is named as malformed, not as a fault of the network; kept for the next run, it is
// fetched again once there before the tool says so again.
TEST(FetchModel, ACheckpointTheHubServesMalformedIsNamedSoAfterOneFetchAgain)
{
    platform::HttpTestServer hub;
    auto files = quillon::testing::CheckpointHub::microCheckpoint();
    files["model.safetensors"] = std::string(4096, 'x');
    const quillon::testing::CheckpointHub checkpoint(hub, "small", files);
    const platform::TemporaryDirectory dataRoot("fetch-model-malformed");
    constexpr std::string_view says = "the model's checkpoint on the hub is malformed (";
    for (const std::size_t fetches : {1u, 2u}) {
        SCOPED_TRACE(fetches == 1 ? "first run" : "the next run, the checkpoint kept");
        toolstest::BackgroundRun run(dataRoot.path(), {"--endpoint", hub.baseURL(), "small"});
        EXPECT_EQ(run.finish(), 1);
        EXPECT_NE(run.output().find(says), std::string::npos) << run.output();
        EXPECT_NE(run.output().find("The Whisper checkpoint is malformed"), std::string::npos) << "the detail";
        EXPECT_EQ(checkpoint.requestsFor("model.safetensors").size(), fetches);
    }
}

// A disk with bytes free but no file entry (inode) left is named as such, with no megabytes to free,
// whether the first folder of a fresh run or the conversion of a kept checkpoint meets it; files
// deleted, the next run goes through.
TEST(FetchModel, ADiskOutOfFileEntriesIsNamedSoWithNoMegabytesToFree)
{
    platform::HttpTestServer hub;
    const quillon::testing::CheckpointHub checkpoint(hub, "small");
    const auto keptWithItsLock = [&](const std::filesystem::path& dataRoot) {
        leaveCheckpoint(dataRoot, checkpoint.repo(), checkpoint.files());
        const auto folder = tarnwell::WhisperModelFolder::variantFolder("small", dataRoot);
        tarnwell::WhisperModelFolder::prepareDownloadBase(tarnwell::WhisperModelFolder::downloadBase(dataRoot));
        testsupport::writeFile(platform::WhisperConverter::lockFile(folder.parent_path(), folder.filename().string()),
                               "");
    };
    const struct {
        std::function<void(const std::filesystem::path&)> before;
        const char* why;
    } cases[] = {
        {[](const std::filesystem::path&) {}, "a fresh run: the first folder it makes"},
        {keptWithItsLock, "the checkpoint kept by a failed conversion: the conversion's folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        testsupport::SmallDisk disk(512'000'000, 256);
        if (disk.skipReason()) GTEST_SKIP() << *disk.skipReason();
        c.before(disk.path());
        disk.useUpFileEntries();

        toolstest::BackgroundRun refused(disk.path(), {"--endpoint", hub.baseURL(), "small"});
        EXPECT_EQ(refused.finish(), 1);
        EXPECT_NE(refused.output().find("the disk has no room for more files, though it has space free: delete files "
                                        "you do not need"),
                  std::string::npos)
            << refused.output();
        EXPECT_EQ(refused.output().find(" MB"), std::string::npos) << refused.output();

        disk.freeFileEntries();
        toolstest::BackgroundRun next(disk.path(), {"--endpoint", hub.baseURL(), "small"});
        EXPECT_EQ(next.finish(), 0) << next.output();
    }
}

} // namespace
