/*
 * Tests how a model is located, first in the caller's folder, then in the local copy of the
 * repository, and finally by download. A local HTTP server plays the hub, and temporary folders
 * hold the files, so each test controls what exists where. Tests that must not touch the network
 * use an endpoint that cannot answer. Besides the returned path, the tests check the reported
 * states, the log lines and the error texts, because those show which route was taken.
 */
#include "BrackenCore/Logging.hpp"
#include "BrackenCore/ModelDownloader.hpp"
#include "BrackenCore/ModelDownloaderError.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/HttpTestServer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>

namespace bracken {
namespace {

namespace fs = std::filesystem;

// Collects log lines for as long as it lives and restores the silent logger afterwards. The
// registered callback points at this object, so it must not be moved or outlived by the
// registration.
class LogLines {
public:
    LogLines() {
        Logging::shared().setLogLevel(Logging::LogLevel::debug);
        Logging::shared().setLoggingCallback([this](const std::string& line) {
            // Guards the list in case a line is logged from another thread while the test reads
            // it.
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogLines() {
        Logging::shared().setLoggingCallback({});
        Logging::shared().setLogLevel(Logging::LogLevel::none);
    }
    std::vector<std::string> lines() const {
        const std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so the caller can compare it without holding the
        // lock.
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(ModelInfo, DerivedValues) {
    const ModelInfo bare{.name = "whisper"};
    EXPECT_EQ(bare.downloadPattern(), "whisper/*/*/*");
    EXPECT_EQ(bare.modelURL("/base"), fs::path("/base/whisper"));
    EXPECT_EQ(bare.description(), "whisper");

    const ModelInfo small{.variant = "small", .name = "whisper", .computeUnits = platform::MLComputeUnits::cpuOnly};
    EXPECT_EQ(small.downloadPattern(), "whisper/*/small/*");
    EXPECT_EQ(small.description(), "whisper/small");
    EXPECT_EQ(small.debugDescription(), "ModelInfo(name: whisper, version: nil, variant: small, computeUnits: cpuOnly)");

    const ModelInfo full{.version = "v2", .variant = "small", .name = "whisper"};
    EXPECT_EQ(full.downloadPattern(), "whisper/v2/small/*");
    EXPECT_EQ(full.modelURL("/base"), fs::path("/base/whisper/v2/small"));
    EXPECT_EQ(full.description(), "whisper/v2/small");

    // The result is what comes before the path component equal to the model name. If that
    // component is absent, or nothing precedes it as with plain "whisper", there is no base
    // folder.
    EXPECT_EQ(bare.findBaseFolder("/a/b/whisper/small"), fs::path("/a/b"));
    EXPECT_EQ(bare.findBaseFolder("/a/b/whisper"), fs::path("/a/b"));
    EXPECT_EQ(bare.findBaseFolder("/a/b/other/small"), std::nullopt);
    EXPECT_EQ(bare.findBaseFolder("whisper"), std::nullopt);
}

class ModelDownloaderTest : public ::testing::Test {
protected:
    static constexpr const char* repo = "bracken/models";

    // Publishes a file listing and one download route per file. It has to run before the
    // downloader asks the server for anything.
    void serve(const std::vector<std::string>& files) {
        nlohmann::json siblings = nlohmann::json::array();
        for (const auto& file : files) {
            // The size is that of the body "ok" served below, two bytes; change them together.
            siblings.push_back({{"rfilename", file}, {"size", 2}});
            server.route("GET", std::string("/") + repo + "/resolve/main/" + file,
                         platform::HttpTestServer::Response{.body = "ok"});
        }
        server.route("GET", std::string("/api/models/") + repo + "/revision/main",
                     platform::HttpTestServer::Response{.body = nlohmann::json{{"siblings", siblings}}.dump()});
    }

    // An empty endpoint selects the fixture's own server.
    ModelDownloader downloader(std::string endpoint = {}) const {
        return ModelDownloader(endpoint.empty() ? server.baseURL() : endpoint, repo);
    }
    // Nothing listens there: a call that reaches for the hub fails.
    ModelDownloader offline() const { return downloader("http://127.0.0.1:1"); }

    // Local copies live under "models" followed by the repository name, so tests can place files
    // there as if they had been downloaded.
    fs::path repoFolder() const { return base / "models/bracken/models"; }

    platform::HttpTestServer server;
    platform::TemporaryDirectory base{"model-downloader"};
    platform::TemporaryDirectory callerFolder{"model-folder"};
    // Has no version, so locally the variant folder sits directly under the name, and on the hub
    // any version may match.
    const ModelInfo info{.variant = "small", .name = "whisper"};
};

TEST_F(ModelDownloaderTest, FindsAModelInTheCallersFolderThenInTheLocalCopy) {
    // Each model exists in just one of the two places, so the returned path tells which lookup
    // found it.
    fs::create_directories(callerFolder / "whisper/small/TextDecoder.mlmodelc");
    fs::create_directories(repoFolder() / "whisper/small/AudioEncoder.mlmodelc");
    std::vector<ModelState> states;
    const auto record = [&](ModelState state) { states.push_back(state); };
    const LogLines log;

    EXPECT_EQ(offline().resolveModel("TextDecoder", info, callerFolder.path(), base.path(), true, record),
              callerFolder / "whisper/small/TextDecoder.mlmodelc");
    // Downloading is allowed here, yet the endpoint cannot answer, so success means that the local
    // copy was enough.
    EXPECT_EQ(offline().resolveModel("AudioEncoder", info, callerFolder.path(), base.path(), true, record),
              repoFolder() / "whisper/small/AudioEncoder.mlmodelc");
    // States belong to downloads; a local hit reports none.
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[ModelDownloader] Found TextDecoder in model folder",
                                                     "[ModelDownloader] Found existing AudioEncoder in cache"}));
}

TEST_F(ModelDownloaderTest, DownloadsAModelThatIsNotLocal) {
    // Two variants are offered, and the check on the base folder below proves that only the
    // requested one is fetched.
    serve({"whisper/v1/small/TextDecoder.mlmodelc/model.json", "whisper/v1/base/TextDecoder.mlmodelc/model.json"});
    const ModelInfo versioned{.version = "v1", .variant = "small", .name = "whisper"};
    std::vector<ModelState> states;

    const auto url = downloader().resolveModel("TextDecoder", versioned, std::nullopt, base.path(), true,
                                               [&](ModelState state) { states.push_back(state); });

    EXPECT_EQ(url, repoFolder() / "whisper/v1/small/TextDecoder.mlmodelc");
    EXPECT_TRUE(fs::exists(url / "model.json"));
    EXPECT_FALSE(fs::exists(repoFolder() / "whisper/v1/base"));
    EXPECT_EQ(states, (std::vector<ModelState>{ModelState::downloading, ModelState::downloaded}));
}

TEST_F(ModelDownloaderTest, ReportsWhatCannotBeHad) {
    // Only the base variant is served, so asking for small finds the repository but no matching
    // file.
    serve({"whisper/v1/base/TextDecoder.mlmodelc/model.json"});
    std::vector<ModelState> states;
    const auto record = [&](ModelState state) { states.push_back(state); };
    // Turns the expected error into its text. Another exception type is not caught here and fails
    // the test.
    const auto message = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const ModelDownloaderError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };

    EXPECT_EQ(message([&] { downloader().resolveModel("TextDecoder", info, std::nullopt, base.path(), false, record); }),
              "No model found for TextDecoder (download disabled)");
    // With downloads disabled the call fails before a state is reported.
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(message([&] { downloader().resolveModel("TextDecoder", info, std::nullopt, base.path(), true, record); }),
              "No models found matching \"whisper/*/small/*\" in bracken/models");
    // The downloading state is reported before the listing is matched, so it stays the only one
    // when nothing fits.
    EXPECT_EQ(states, std::vector<ModelState>{ModelState::downloading});
    // The files arrive but the model is not among them.
    EXPECT_EQ(message([&] {
                  // The variant matches the served file, so the download itself works; the failure
                  // comes from looking for AudioEncoder among the results.
                  downloader().resolveModel("AudioEncoder", ModelInfo{.variant = "base", .name = "whisper"},
                                            std::nullopt, base.path(), true);
              }),
              "No model found for AudioEncoder");
    EXPECT_EQ(message([&] { downloader().resolveRepo({"*/base/*"}, base.path(), false); }),
              "No local models found for repo 'bracken/models' and download is disabled.");
}

TEST_F(ModelDownloaderTest, ResolvesARepositoryFromTheLocalCopyOrTheHub) {
    // With no patterns the folder is returned although nothing has been created in it yet.
    EXPECT_EQ(offline().resolveRepo({}, base.path(), false), repoFolder());
    // An empty folder that fits the pattern is enough for the local lookup; no file is needed.
    fs::create_directories(repoFolder() / "openai_whisper-small/x");
    EXPECT_EQ(offline().resolveRepo({"openai_whisper-small/*"}, base.path(), false), repoFolder());

    serve({"openai_whisper-base/a.bin", "openai_whisper-base/b.bin"});
    std::vector<platform::HubProgress> reports;
    const auto folder = downloader().resolveRepo({"openai_whisper-base/*"}, base.path(), true,
                                                 [&](const platform::HubProgress& progress) { reports.push_back(progress); });
    EXPECT_EQ(folder, repoFolder());
    EXPECT_TRUE(fs::exists(folder / "openai_whisper-base/b.bin"));
    ASSERT_FALSE(reports.empty());
    // Intermediate reports may vary, so only the last one is checked, and it must be complete.
    EXPECT_DOUBLE_EQ(reports.back().fractionCompleted(), 1.0);
    // Lists the matching names only: "*b.bin" leaves out a.bin, and the result keeps its path
    // within the repository.
    EXPECT_EQ(downloader().fetchFilenames({"*b.bin"}, base.path()), std::vector<std::string>{"openai_whisper-base/b.bin"});
}

} // namespace
} // namespace bracken
