#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Hub/HubApi.hpp"
#include "Platform/Hub/HubError.hpp"
#include "Platform/Net/HttpTestServer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using platform::HttpTestServer;
using platform::HubApi;
using platform::HubError;

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

// A repository served the way the hub serves one: a listing at a revision and a resolve route
// per file.
class FakeHub : public ::testing::Test {
protected:
    static constexpr const char* repo = "bracken/quillon-coreml";

    void serve(const std::map<std::string, std::string>& files)
    {
        nlohmann::json siblings = nlohmann::json::array();
        for (const auto& [path, contents] : files) {
            siblings.push_back({{"rfilename", path}, {"size", contents.size()}});
            serveFile(path, contents);
        }
        HttpTestServer::Response listing;
        listing.headers.set("Content-Type", "application/json");
        listing.body = nlohmann::json{{"siblings", siblings}}.dump();
        server_.route("GET", std::string("/api/models/") + repo + "/revision/main", listing);
    }

    void serveFile(const std::string& path, const std::string& contents, std::optional<std::size_t> dropAfter = {})
    {
        server_.route("GET", std::string("/") + repo + "/resolve/main/" + path,
                      [contents, dropAfter](const HttpTestServer::RecordedRequest& request) {
                          auto response = HttpTestServer::rangeResponse(request, contents);
                          response.dropAfterBytes = dropAfter;
                          return response;
                      });
    }

    HubApi hub(std::optional<std::string> token = {}) const
    {
        return HubApi(HubApi::Options{.downloadBase = folder_.path(), .token = std::move(token), .endpoint = server_.baseURL()});
    }

    std::filesystem::path repoFolder() const { return folder_ / "models/bracken/quillon-coreml"; }

    std::vector<HttpTestServer::RecordedRequest> requestsFor(const std::string& path) const
    {
        std::vector<HttpTestServer::RecordedRequest> matching;
        for (const auto& request : server_.requests()) {
            if (request.path == path) {
                matching.push_back(request);
            }
        }
        return matching;
    }

    HttpTestServer server_;
    platform::TemporaryDirectory folder_{"hub-download"};
};

TEST_F(FakeHub, ListsTheFilesThatMatchAPattern)
{
    serve({{"config.json", "{}"},
           {"openai_whisper-tiny/AudioEncoder.mlmodelc/weights.bin", "enc"},
           {"openai_whisper-tiny/TextDecoder.mlmodelc/model.json", "dec"},
           {"distil_whisper-tiny/AudioEncoder.mlmodelc/weights.bin", "x"}});

    EXPECT_EQ(hub().getFilenames(repo, {"*openai*tiny/*"}),
              (std::vector<std::string>{"openai_whisper-tiny/AudioEncoder.mlmodelc/weights.bin",
                                        "openai_whisper-tiny/TextDecoder.mlmodelc/model.json"}));
    EXPECT_EQ(hub().getFilenames(repo, {"config.json", "*distil*"}),
              (std::vector<std::string>{"config.json", "distil_whisper-tiny/AudioEncoder.mlmodelc/weights.bin"}));
    EXPECT_TRUE(hub().getFilenames(repo, {"*large*"}).empty());
}

TEST_F(FakeHub, DownloadsTheMatchingFilesWithProgressAndTheToken)
{
    const std::string weights(200000, 'w');
    serve({{"config.json", "{}"}, {"openai_whisper-tiny/a/weights.bin", weights}, {"openai_whisper-tiny/b.json", "[1]"}});

    std::vector<platform::HubProgress> reports;
    const auto folder = hub("secret").snapshot(repo, {"*tiny/*"}, [&](const platform::HubProgress& progress) {
        reports.push_back(progress);
    });

    EXPECT_EQ(folder, repoFolder());
    EXPECT_EQ(readFile(folder / "openai_whisper-tiny/a/weights.bin"), weights);
    EXPECT_EQ(readFile(folder / "openai_whisper-tiny/b.json"), "[1]");
    EXPECT_FALSE(std::filesystem::exists(folder / "config.json"));
    EXPECT_FALSE(std::filesystem::exists(folder / "openai_whisper-tiny/b.json.incomplete"));

    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_LE(reports[i - 1].completedUnitCount, reports[i].completedUnitCount);
    }
    EXPECT_EQ(reports.back().totalUnitCount, static_cast<std::int64_t>(weights.size() + 3));
    EXPECT_DOUBLE_EQ(reports.back().fractionCompleted(), 1.0);
    for (const auto& request : server_.requests()) {
        EXPECT_EQ(request.headers.value("Authorization"), "Bearer secret") << request.path;
    }

    // A second snapshot finds every file in place and transfers none.
    const auto before = server_.requests().size();
    hub().snapshot(repo, {"*tiny/*"});
    EXPECT_EQ(server_.requests().size(), before + 1);
}

TEST_F(FakeHub, ACutTransferContinuesWhereItStopped)
{
    std::string weights(100000, '\0');
    for (std::size_t i = 0; i < weights.size(); ++i) {
        weights[i] = static_cast<char>(i * 7 % 251);
    }
    serve({{"v/weights.bin", weights}});
    const std::string path = std::string("/") + repo + "/resolve/main/v/weights.bin";
    serveFile("v/weights.bin", weights, 30000);

    try {
        hub().snapshot(repo, {"v/*"});
        FAIL() << "expected the cut transfer to fail";
    } catch (const HubError& error) {
        EXPECT_EQ(error.errorCase(), HubError::Case::requestFailed);
    }
    EXPECT_FALSE(std::filesystem::exists(repoFolder() / "v/weights.bin"));
    EXPECT_EQ(std::filesystem::file_size(repoFolder() / "v/weights.bin.incomplete"), 30000U);

    serveFile("v/weights.bin", weights);
    hub().snapshot(repo, {"v/*"});

    EXPECT_EQ(readFile(repoFolder() / "v/weights.bin"), weights);
    const auto fileRequests = requestsFor(path);
    ASSERT_EQ(fileRequests.size(), 2U);
    EXPECT_FALSE(fileRequests[0].headers.contains("Range"));
    EXPECT_EQ(fileRequests[1].headers.value("Range"), "bytes=30000-");
}

TEST_F(FakeHub, APartialFileLongerThanTheServedOneStartsOver)
{
    serve({{"v/small.bin", "abc"}});
    std::filesystem::create_directories(repoFolder() / "v");
    std::ofstream(repoFolder() / "v/small.bin.incomplete") << "abcdef";

    hub().snapshot(repo, {"v/*"});
    EXPECT_EQ(readFile(repoFolder() / "v/small.bin"), "abc");
}

TEST_F(FakeHub, AListedFileTheHubDoesNotServeFailsTheSnapshot)
{
    serve({{"v/a.bin", "a"}});
    HttpTestServer::Response listing;
    listing.body = R"({"siblings":[{"rfilename":"v/a.bin"},{"rfilename":"v/gone.bin"}]})";
    server_.route("GET", std::string("/api/models/") + repo + "/revision/main", listing);

    try {
        hub().snapshot(repo, {"v/*"});
        FAIL() << "expected an error";
    } catch (const HubError& error) {
        EXPECT_EQ(error.errorCase(), HubError::Case::fileNotFound);
        EXPECT_NE(std::string(error.what()).find("v/gone.bin"), std::string::npos);
    }
    EXPECT_EQ(readFile(repoFolder() / "v/a.bin"), "a");
    EXPECT_FALSE(std::filesystem::exists(repoFolder() / "v/gone.bin"));
}

TEST_F(FakeHub, RefusesListedPathsThatLeaveTheRepositoryFolder)
{
    for (const auto* path : {"../escape.bin", "v/../../escape.bin", "/abs.bin", "v//x.bin"}) {
        HttpTestServer::Response listing;
        listing.body = nlohmann::json{{"siblings", {{{"rfilename", path}}}}}.dump();
        server_.route("GET", std::string("/api/models/") + repo + "/revision/main", listing);
        try {
            hub().snapshot(repo, {"*"});
            ADD_FAILURE() << "accepted " << path;
        } catch (const HubError& error) {
            EXPECT_EQ(error.errorCase(), HubError::Case::invalidPath) << path;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(folder_ / "models/bracken/escape.bin"));
}

TEST_F(FakeHub, ReportsTheHubsRefusals)
{
    const std::vector<std::pair<HttpTestServer::Response, HubError::Case>> cases{
        {HttpTestServer::Response{.status = 404}, HubError::Case::repositoryNotFound},
        {HttpTestServer::Response{.status = 401}, HubError::Case::unauthorized},
        {HttpTestServer::Response{.status = 500}, HubError::Case::requestFailed},
        {HttpTestServer::Response{.status = 200, .body = "{\"siblings\": 3"}, HubError::Case::invalidJson},
    };
    for (const auto& [response, expected] : cases) {
        server_.route("GET", std::string("/api/models/") + repo + "/revision/main", response);
        try {
            hub().getFilenames(repo, {"*"});
            ADD_FAILURE() << "status " << response.status;
        } catch (const HubError& error) {
            EXPECT_EQ(error.errorCase(), expected) << response.status;
        }
    }
}

TEST_F(FakeHub, WorksOfflineFromACompleteLocalCopy)
{
    serve({{"v/a.bin", "a"}, {"v/b.bin", "b"}});
    hub().snapshot(repo, {"v/*"});

    const HubApi unreachable(HubApi::Options{.downloadBase = folder_.path(), .endpoint = "http://127.0.0.1:1"});
    EXPECT_EQ(unreachable.snapshot(repo, {"v/*"}), repoFolder());
    EXPECT_EQ(readFile(repoFolder() / "v/b.bin"), "b");

    try {
        unreachable.snapshot(repo, {"w/*"});
        FAIL() << "expected an error";
    } catch (const HubError& error) {
        EXPECT_EQ(error.errorCase(), HubError::Case::offline);
    }
    EXPECT_THROW(unreachable.getFilenames(repo, {"v/*"}), HubError);
}

} // namespace
