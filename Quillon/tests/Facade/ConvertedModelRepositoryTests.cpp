// The engine's model repository made on this machine: variant folders converted from the public
// checkpoint on a loopback hub, and what a failed or interrupted conversion leaves behind.
#include "Quillon/Utilities/ConvertedModelRepository.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "Platform/CoreML/Whisper/WhisperConverter.hpp"
#include "Platform/Foundation/FileLock.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Hub/HubApi.hpp"
#include "Platform/Hub/HubError.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Quillon/Core/Quillon.hpp"
#include "Quillon/tests/Support/CheckpointHub.hpp"
#include "Quillon/tests/Support/EngineLogCapture.hpp"
#include "TestSupport/DiskSyncRecorder.hpp"
#include "TestSupport/FixtureTokenizer.hpp"
#include "TestSupport/SmallDisk.hpp"

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;

class ConvertedRepository : public ::testing::Test {
protected:
    platform::HubApi hub(ConvertedModelRepository::FreeSpace freeSpace = {}) const
    {
        return platform::HubApi(platform::HubApi::Options{
            .downloadBase = base_.path(),
            .endpoint = server_.baseURL(),
            .recipes = {{std::string(Quillon::defaultModelRepo),
                         std::make_shared<ConvertedModelRepository>(std::move(freeSpace))}},
        });
    }

    fs::path repoFolder() const { return base_ / "models" / std::string(Quillon::defaultModelRepo); }
    // What the repository folder holds beside the variants' lock files, which stay and hold nothing;
    // none when the folder is missing.
    std::vector<fs::path> repoEntriesBesideLocks() const
    {
        std::vector<fs::path> entries;
        if (!fs::exists(repoFolder())) {
            return entries;
        }
        const auto lockExtension = platform::WhisperConverter::lockFile({}, "x").extension();
        for (const auto& entry : fs::directory_iterator(repoFolder())) {
            if (entry.path().extension() != lockExtension) {
                entries.push_back(entry.path());
            }
        }
        return entries;
    }
    fs::path checkpointFolder() const { return base_ / "models/openai/whisper-small"; }

    // The error of a snapshot of the small variant through `client` that is expected to fail with
    // a full disk; none (a test failure) when it goes through or fails otherwise.
    static std::optional<platform::HubError> fullDisk(const platform::HubApi& client)
    {
        try {
            client.snapshot(Quillon::defaultModelRepo, smallPattern());
            ADD_FAILURE() << "made the folder";
        } catch (const platform::HubError& error) {
            EXPECT_EQ(error.errorCase(), platform::HubError::Case::notEnoughSpace) << error.what();
            if (error.errorCase() == platform::HubError::Case::notEnoughSpace) return error;
        }
        return std::nullopt;
    }

    // What a listing of the made repository holds below "openai_whisper-small/".
    static std::vector<std::string> smallPattern() { return {"openai_whisper-small/*"}; }

    platform::HttpTestServer server_;
    platform::TemporaryDirectory base_{"converted-repository"};
};

TEST_F(ConvertedRepository, TheFacadeDownloadConvertsThePublicCheckpointIntoTheVariantFolder)
{
    const CheckpointHub checkpoint(server_, "small");
    std::vector<double> fractions;
    const auto folder =
        Quillon::download("openai_whisper-small", base_.path(), false, std::string(Quillon::defaultModelRepo),
                          std::nullopt, server_.baseURL(), [&](const platform::HubProgress& progress) {
                              fractions.push_back(progress.fractionCompleted());
                          });

    EXPECT_EQ(folder, repoFolder() / "openai_whisper-small");
    for (const auto& file : platform::WhisperConverter::variantFiles()) {
        EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
    }
    EXPECT_EQ(readFile(folder / "tokenizer.json"), checkpoint.files().at("tokenizer.json"));
    const auto decoder = nlohmann::json::parse(readFile(folder / "TextDecoder.mlmodelc/model.json"));
    EXPECT_EQ(decoder["weights"][0]["dataType"], "float16");
    EXPECT_FALSE(fs::exists(checkpointFolder())) << "the checkpoint is deleted once converted";
    EXPECT_EQ(repoEntriesBesideLocks(), std::vector<fs::path>{folder}) << "nothing but the variant folder is left";

    // One bar over fetching and converting: it never goes back, passes through both steps and ends full.
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 1.0);
    const auto within = [&](double low, double high) {
        return std::any_of(fractions.begin(), fractions.end(), [&](double f) { return f > low && f < high; });
    };
    EXPECT_TRUE(within(0, ConvertedModelRepository::downloadShare));
    EXPECT_TRUE(within(ConvertedModelRepository::downloadShare, 1));

    // Made once, the folder is found without asking the hub anything.
    const auto requests = server_.requests().size();
    EXPECT_EQ(Quillon::download("openai_whisper-small", base_.path(), false, std::string(Quillon::defaultModelRepo),
                                std::nullopt, server_.baseURL()),
              folder);
    EXPECT_EQ(server_.requests().size(), requests);
    for (const auto& request : server_.requests()) {
        EXPECT_EQ(request.path.find(Quillon::defaultModelRepo), std::string::npos)
            << "the engine's repository is never asked of the hub: " << request.path;
    }
}

TEST_F(ConvertedRepository, FailuresLeaveNoVariantFolder)
{
    auto files = CheckpointHub::microCheckpoint();
    const auto withFile = [&](const std::string& name, std::string contents) {
        auto changed = files;
        changed[name] = std::move(contents);
        return changed;
    };
    auto withoutWeights = files;
    withoutWeights.erase("model.safetensors");
    const auto expectMalformed = [](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const platform::HubError& caught) {
            EXPECT_EQ(caught.errorCase(), platform::HubError::Case::malformedFile) << caught.what();
            EXPECT_NE(std::string(caught.what()).find("The Whisper checkpoint is malformed"), std::string::npos)
                << caught.what();
        }
    };
    struct Case {
        const char* why;
        std::map<std::string, std::string> files;
        std::uintmax_t freeBytes;
        std::function<void(std::exception_ptr)> check;
        bool fetched = true; // the checkpoint is fetched, and stays for a retry
    };
    const auto expectFullDisk = [](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const platform::HubError& caught) {
            EXPECT_EQ(caught.errorCase(), platform::HubError::Case::notEnoughSpace) << caught.what();
            EXPECT_TRUE(caught.bytesToFree()) << caught.what();
        }
    };
    const std::vector<Case> cases{
        {"the disk cannot hold the folder: refused before converting", files, 64 * 1024, expectFullDisk},
        {"room for the folder but not for the reserve the history needs", files, platform::Paths::reservedFreeBytes,
         expectFullDisk},
        {"a configuration without the model's sizes: refused before the download",
         withFile("config.json", R"({"model_type": "whisper"})"), std::numeric_limits<std::uintmax_t>::max(),
         expectMalformed, false},
        {"weights that are not a safetensors file", withFile("model.safetensors", std::string(4096, 'x')),
         std::numeric_limits<std::uintmax_t>::max(), expectMalformed},
        {"a checkpoint the hub lists without weights", withoutWeights, std::numeric_limits<std::uintmax_t>::max(),
         [](std::exception_ptr error) {
             try {
                 std::rethrow_exception(error);
             } catch (const platform::HubError& caught) {
                 EXPECT_EQ(caught.errorCase(), platform::HubError::Case::fileNotFound) << caught.what();
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(base_.path() / "models");
        const CheckpointHub checkpoint(server_, "small", c.files);
        try {
            hub([&](const fs::path&) { return c.freeBytes; }).snapshot(Quillon::defaultModelRepo, smallPattern());
            ADD_FAILURE() << "made the folder";
        } catch (...) {
            c.check(std::current_exception());
        }
        EXPECT_TRUE(repoEntriesBesideLocks().empty()) << "a folder was left behind";
        EXPECT_EQ(fs::exists(checkpointFolder() / "config.json"), c.fetched) << "the checkpoint stays for a retry";
    }
}

// While another process makes the variant, the snapshot waits on its task's clock, fetching
// nothing; once the lock is free it makes the variant.
TEST_F(ConvertedRepository, AVariantAnotherProcessHoldsIsWaitedForOnTheTasksClock)
{
    const CheckpointHub checkpoint(server_, "small");
    fs::create_directories(repoFolder());
    auto otherProcess =
        platform::FileLock::tryTake(platform::WhisperConverter::lockFile(repoFolder(), "openai_whisper-small"));
    ASSERT_TRUE(otherProcess);
    const EngineLogCapture log(bracken::Logging::LogLevel::info);
    platform::ManualExecutor here;
    platform::ManualClock clock;
    const auto client = hub();
    const auto handle = platform::spawn(
        here, client.fetchSnapshot(std::string(Quillon::defaultModelRepo), smallPattern(), {}, "main", here), clock);
    for (int retry = 0; retry < 3; ++retry) {
        here.runUntilIdle();
        clock.advance(platform::FileLock::retryInterval);
    }
    here.runUntilIdle();
    const auto said = log.lines();
    EXPECT_EQ(said, std::vector<std::string>{"Another process is installing openai_whisper-small; waiting for it"})
        << "said once that it waits, and went no further while another process held the lock";
    EXPECT_FALSE(handle.isDone());
    EXPECT_TRUE(server_.requests().empty());

    otherProcess.reset();
    clock.advance(platform::FileLock::retryInterval);
    here.runUntil([&] { return handle.isDone(); });
    EXPECT_EQ(handle.get(), repoFolder());
    EXPECT_TRUE(fs::is_regular_file(repoFolder() / "openai_whisper-small/TextDecoder.mlmodelc/weights.bin"));
}

// Two installs of the variant at once, as two starts make it: each takes its own open of the lock
// file, as another process would. Whichever takes the lock first holds it through the fetch and the
// conversion: the other, trying again meanwhile, waits and fetches nothing, and then keeps what the
// first made.
TEST_F(ConvertedRepository, ASecondInstallAtOnceWaitsForTheFirstAndKeepsWhatItMade)
{
    const CheckpointHub checkpoint(server_, "small");
    const EngineLogCapture log(bracken::Logging::LogLevel::info);
    const auto said = [&](const std::string& line) {
        const auto lines = log.lines();
        return std::count(lines.begin(), lines.end(), line);
    };
    const std::string waiting = "Another process is installing openai_whisper-small; waiting for it";
    const std::string fetching = "Fetching checkpoint openai/whisper-small to convert it";
    platform::ManualExecutor here;
    platform::ManualClock clock;
    const auto firstClient = hub();
    const auto secondClient = hub();
    const auto snapshot = [&](const platform::HubApi& client) {
        return platform::spawn(
            here, client.fetchSnapshot(std::string(Quillon::defaultModelRepo), smallPattern(), {}, "main", here),
            clock);
    };
    const auto first = snapshot(firstClient);
    const auto second = snapshot(secondClient);
    here.runUntil([&] { return said(fetching) > 0; });
    EXPECT_EQ(said(waiting), 1) << "both went on to fetch";

    // The waiting one tries again while the other fetches.
    clock.advance(platform::FileLock::retryInterval);
    here.runUntil([&] { return first.isDone() || second.isDone(); });
    clock.advance(platform::FileLock::retryInterval);
    here.runUntil([&] { return first.isDone() && second.isDone(); });
    EXPECT_EQ(said(fetching), 1) << "the second install went on while the first held the lock";
    EXPECT_EQ(first.get(), repoFolder());
    EXPECT_EQ(second.get(), repoFolder());
    EXPECT_EQ(checkpoint.requestsFor("model.safetensors").size(), 1u);
    EXPECT_TRUE(ConvertedModelRepository::isWholeVariant(repoFolder() / "openai_whisper-small"));
}

TEST_F(ConvertedRepository, AnInterruptedConversionLeavesNoFolderAndTheNextOneNeedsNoNewDownload)
{
    const CheckpointHub checkpoint(server_, "small");
    // What a conversion killed with its process leaves: a hidden folder beside the variant's.
    fs::create_directories(repoFolder() / ".openai_whisper-small.partial/AudioEncoder.mlmodelc");

    std::stop_source stop;
    bool converting = false;
    const auto stopWhileConverting = [&](const platform::HubProgress& progress) {
        if (progress.fractionCompleted() > ConvertedModelRepository::downloadShare) {
            converting = true;
            stop.request_stop();
        }
    };
    EXPECT_THROW(hub().snapshot(Quillon::defaultModelRepo, smallPattern(), stopWhileConverting,
                                platform::HubApi::defaultRevision, stop.get_token()),
                 platform::CancellationError);
    EXPECT_TRUE(converting);
    EXPECT_FALSE(fs::exists(repoFolder() / "openai_whisper-small"));
    EXPECT_FALSE(fs::exists(repoFolder() / ".openai_whisper-small.partial"));

    hub().snapshot(Quillon::defaultModelRepo, smallPattern());
    EXPECT_TRUE(fs::is_regular_file(repoFolder() / "openai_whisper-small/TextDecoder.mlmodelc/weights.bin"));
    EXPECT_EQ(checkpoint.requestsFor("model.safetensors").size(), 1u) << "the kept checkpoint is converted again";
}

TEST_F(ConvertedRepository, EveryFileAndFolderIsOnDiskBeforeTheRenameThatMarksTheVariantMade)
{
    const CheckpointHub checkpoint(server_, "small");
    const testsupport::DiskSyncRecorder disk;
    hub().snapshot(Quillon::defaultModelRepo, smallPattern());

    const auto variant = repoFolder() / "openai_whisper-small";
    const auto rename = disk.renameOnto(variant);
    ASSERT_TRUE(rename) << "the folder is renamed into place whole";
    // Each entry under the name it had before that rename, the folder itself included.
    std::vector<fs::path> entries{variant};
    for (const auto& entry : fs::recursive_directory_iterator(variant)) entries.push_back(entry.path());
    for (const auto& entry : entries) {
        EXPECT_TRUE(disk.flushedBefore(rename->path / entry.lexically_relative(variant), variant)) << entry;
    }
    EXPECT_TRUE(disk.flushedAfter(repoFolder(), variant)) << "the folder holding the rename is flushed after it";
}

TEST_F(ConvertedRepository, ATornVariantFolderIsNotMadeAndIsConvertedAgain)
{
    const CheckpointHub checkpoint(server_, "small");
    const auto variant = repoFolder() / "openai_whisper-small";
    const auto cutTo = [](std::function<std::uintmax_t(std::uintmax_t)> size) {
        return [size](const fs::path& file) { fs::resize_file(file, size(fs::file_size(file))); };
    };
    struct Case {
        const char* file;
        std::function<void(const fs::path&)> tear;
        const char* why;
    };
    // What a power cut leaves of files that were renamed before they reached the disk.
    const Case cases[] = {
        {"TextDecoder.mlmodelc/weights.bin", cutTo([](auto size) { return size - 2; }),
         "weights two bytes short of what model.json lists"},
        {"AudioEncoder.mlmodelc/weights.bin", cutTo([](auto) { return 0; }), "empty weights"},
        {"AudioEncoder.mlmodelc/model.json", cutTo([](auto size) { return size / 2; }), "a model document cut in half"},
        {"MelSpectrogram.mlmodelc/model.json",
         [](const fs::path& file) { testsupport::writeFile(file, std::string(fs::file_size(file), '\0')); },
         "a model document of its full size holding zeros"},
        {"tokenizer.json", cutTo([](auto size) { return size / 2; }), "a tokenizer cut in half"},
        {"tokenizer_config.json", cutTo([](auto) { return 0; }), "an empty tokenizer configuration"},
    };
    hub().snapshot(Quillon::defaultModelRepo, smallPattern());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto file = variant / c.file;
        const auto whole = readFile(file);
        c.tear(file);
        ASSERT_NE(readFile(file), whole);

        hub().snapshot(Quillon::defaultModelRepo, smallPattern());
        EXPECT_TRUE(readFile(file) == whole) << "converted again";
    }
    const auto fetches = checkpoint.requestsFor("model.safetensors").size();
    hub().snapshot(Quillon::defaultModelRepo, smallPattern());
    EXPECT_EQ(checkpoint.requestsFor("model.safetensors").size(), fetches) << "a whole folder is made";
}

// A disk the checkpoint fits on but the folder made of it does not: the conversion names the space
// to free, exactly (a byte less is refused again); with it freed, the next try converts the
// checkpoint kept on disk without fetching it again.
TEST_F(ConvertedRepository, AFolderTooBigForTheDiskNamesTheSpaceToFreeAndTheNextTryConvertsTheKeptCheckpoint)
{
    const CheckpointHub checkpoint(server_, "small");
    const struct {
        std::uint64_t free;
        const char* why;
    } cases[] = {
        {64 * 1024, "the disk cannot hold the folder"},
        {platform::Paths::reservedFreeBytes, "room for the folder but not for the reserve"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(base_.path() / "models");
        const auto fetched = checkpoint.requestsFor("model.safetensors").size();
        const auto refused = fullDisk(hub([&](const fs::path&) { return c.free; }));
        ASSERT_TRUE(refused && refused->bytesToFree());
        EXPECT_TRUE(repoEntriesBesideLocks().empty()) << "a folder was left behind";

        const auto named = *refused->bytesToFree();
        EXPECT_TRUE(fullDisk(hub([&](const fs::path&) { return c.free + named - 1; }))) << "more was named than needed";
        hub([&](const fs::path&) { return c.free + named; }).snapshot(Quillon::defaultModelRepo, smallPattern());
        EXPECT_TRUE(ConvertedModelRepository::isWholeVariant(repoFolder() / "openai_whisper-small"));
        EXPECT_EQ(checkpoint.requestsFor("model.safetensors").size(), fetched + 1) << "the checkpoint fetched again";
    }
}

// The space a disk too small names before the download is what the conversion will write beside
// the checkpoint, from the tensors' shapes at the folder's half precision: for a checkpoint kept in
// single precision (as the public ones are) as for one in half precision, within the room the
// model documents may take.
TEST_F(ConvertedRepository, TheSpaceNamedBeforeTheDownloadIsWhatTheConversionWrites)
{
    const auto halfPrecision = [] {
        const platform::TemporaryDirectory scratch("half-checkpoint");
        platform::WhisperCheckpointGenerator{.dimensions = platform::WhisperDimensions::micro(), .dtype = "F16"}.write(
            scratch.path());
        for (const char* name : {"tokenizer.json", "tokenizer_config.json"}) {
            fs::copy_file(testsupport::fixtureTokenizerFolder() / name, scratch / name);
        }
        return CheckpointHub::filesOf(scratch.path());
    }();
    const struct {
        std::map<std::string, std::string> files;
        const char* why;
    } cases[] = {
        {CheckpointHub::microCheckpoint(), "single precision: half of its weights' bytes"},
        {halfPrecision, "half precision: as many as its weights' bytes"},
    };
    const std::uint64_t freeBytes = 1'000'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(base_.path() / "models");
        const CheckpointHub checkpoint(server_, "small", c.files);
        std::uint64_t listed = 0;
        for (const auto& [name, contents] : c.files) listed += contents.size();
        const auto refused = fullDisk(platform::HubApi(platform::HubApi::Options{
            .downloadBase = base_.path(),
            .endpoint = server_.baseURL(),
            .recipes = {{std::string(Quillon::defaultModelRepo), std::make_shared<ConvertedModelRepository>()}},
            .freeSpace = [freeBytes](const fs::path&) { return std::optional<std::uint64_t>(freeBytes); },
        }));
        ASSERT_TRUE(refused && refused->bytesToFree());
        const auto folderNamed = *refused->bytesToFree() + freeBytes - listed - platform::Paths::reservedFreeBytes;

        hub().snapshot(Quillon::defaultModelRepo, smallPattern());
        std::uint64_t written = 0;
        for (const auto& entry : fs::recursive_directory_iterator(repoFolder() / "openai_whisper-small")) {
            if (entry.is_regular_file()) written += entry.file_size();
        }
        EXPECT_GE(folderNamed, written);
        EXPECT_LE(folderNamed - written, std::uint64_t{1} << 20) << "named " << folderNamed << ", written " << written;
    }
}

// A conversion that fills the disk as it writes, on a file system whose free count tells nothing,
// is a full disk too, named with the folder's size to free; what it wrote goes, the checkpoint
// stays, and on the disk grown by that much the next try converts it without fetching it again.
TEST_F(ConvertedRepository, AConversionThatFillsTheDiskNamesTheSpaceToFreeAndTheNextTryConvertsTheKeptCheckpoint)
{
    const CheckpointHub checkpoint(server_, "small");
    std::uint64_t listed = 0;
    for (const auto& [name, contents] : checkpoint.files()) listed += contents.size();
    // Room for the tokenizer's copies, not for the weights: a copy meeting a full tmpfs says EIO.
    testsupport::SmallDisk disk(listed + 4'000'000);
    if (disk.skipReason()) GTEST_SKIP() << *disk.skipReason();
    const auto untold = [](const fs::path&) { return std::optional<std::uint64_t>(); };
    const platform::HubApi client(platform::HubApi::Options{
        .downloadBase = disk.path(),
        .endpoint = server_.baseURL(),
        .recipes = {{std::string(Quillon::defaultModelRepo), std::make_shared<ConvertedModelRepository>(untold)}},
        .freeSpace = untold,
    });
    const auto repo = disk.path() / "models" / std::string(Quillon::defaultModelRepo);

    const auto refused = fullDisk(client);
    ASSERT_TRUE(refused && refused->bytesToFree());
    EXPECT_FALSE(fs::exists(repo / ".openai_whisper-small.partial")) << "what the conversion wrote stays";
    EXPECT_TRUE(fs::is_regular_file(disk.path() / "models/openai/whisper-small/model.safetensors"));

    disk.grow(*refused->bytesToFree());
    client.snapshot(Quillon::defaultModelRepo, smallPattern());
    EXPECT_TRUE(ConvertedModelRepository::isWholeVariant(repo / "openai_whisper-small"));
    EXPECT_EQ(checkpoint.requestsFor("model.safetensors").size(), 1u);
}

} // namespace
} // namespace quillon::testing
