/*
 * Runs the hub client's downloads against a local HTTP server that plays the hub. A test sets up a
 * listing and file routes, often leaves a partial or damaged file in the repository folder, takes
 * a snapshot, and then checks the files on disk, the error and the requests the server recorded.
 * The listing decides what can be verified: a size, a SHA-256 hash, both or neither, and from that
 * follows whether kept bytes are continued, taken as they are or fetched again. Bytes collect
 * under a name ending in .incomplete and are renamed once they are accepted.
 */
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Hub/HubApi.hpp"
#include "Platform/Hub/HubError.hpp"
#include "Platform/Runtime/BlockOn.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "TestSupport/DiskSyncRecorder.hpp"
#include "TestSupport/Http2TestServer.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TestSupport/Sha256Of.hpp"
#include "TestSupport/SmallDisk.hpp"
#include "TestSupport/TestFiles.hpp"
#include "TestSupport/TransfersEnded.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

namespace {

using platform::HttpTestServer;
using platform::HubApi;
using platform::HubError;
using namespace std::chrono_literals;

using testsupport::readFile;

// A repository served the way the hub serves one: a listing at a revision and a resolve route
// per file.
class FakeHub : public ::testing::Test {
protected:
    // The folder in repoFolder() spells this name out again, so the two have to change together.
    static constexpr const char* repo = "bracken/quillon-coreml";

    // Lists each file with its size but no hash, so files set up this way can be checked by length
    // only. Calling it again replaces the listing, while routes of files served before stay in
    // place.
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

    // Publishes the entries exactly as given, which lets a test add a hash, leave out the size or
    // list something malformed. It serves no file contents; those need serveFile or a route of
    // their own.
    void serveListing(const nlohmann::json& siblings)
    {
        HttpTestServer::Response listing;
        listing.body = nlohmann::json{{"siblings", siblings}}.dump();
        server_.route("GET", std::string("/api/models/") + repo + "/revision/main", listing);
    }

    // The fallback value cannot hide a snapshot that went through, even where requestFailed is the
    // expected case: snapshotError has already recorded a test failure by then.
    HubError::Case snapshotFailure(const HubApi& client, const std::vector<std::string>& globs) const
    {
        const auto error = snapshotError(client, globs);
        return error ? error->errorCase() : HubError::Case::requestFailed;
    }

    // The error of a snapshot that is expected to fail; none (a test failure) when it goes through.
    std::optional<HubError> snapshotError(const HubApi& client, const std::vector<std::string>& globs,
                                          const HubApi::LaterBytes& laterBytes = {},
                                          const std::vector<std::string>& required = {}) const
    {
        try {
            // The coroutine interface is used here because these tests also pass the later bytes
            // and the required files. An exception other than HubError is not caught and fails the
            // test by itself.
            platform::blockOn([&](platform::Executor& here) {
                return client.fetchSnapshot(repo, globs, {}, std::string(HubApi::defaultRevision), here, laterBytes,
                                            required);
            });
        } catch (const HubError& error) {
            return error;
        }
        ADD_FAILURE() << "expected a HubError";
        return std::nullopt;
    }

    // The handler keeps its own copy of the contents, since it runs long after this call returns.
    // It honours a Range header, which resuming depends on; with dropAfter set, the connection is
    // cut after that many bytes.
    void serveFile(const std::string& path, const std::string& contents, std::optional<std::size_t> dropAfter = {})
    {
        server_.route("GET", std::string("/") + repo + "/resolve/main/" + path,
                      [contents, dropAfter](const HttpTestServer::RecordedRequest& request) {
                          auto response = HttpTestServer::rangeResponse(request, contents);
                          response.dropAfterBytes = dropAfter;
                          return response;
                      });
    }

    // Each call makes a new client, so a second snapshot in a test starts from what the first left
    // on disk, not from members of the earlier client.
    HubApi hub(std::optional<std::string> token = {}) const
    {
        return HubApi(
            HubApi::Options{.downloadBase = folder_.path(), .token = std::move(token), .endpoint = server_.baseURL()});
    }

    std::filesystem::path repoFolder() const { return folder_ / "models/bracken/quillon-coreml"; }

    // Compares the whole path, so listing requests are not counted, and keeps the order in which
    // the server recorded them; tests index into the result to tell a first try from a second.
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

    // A star also matches across slashes: the last one here covers both the model folder and the
    // file inside it.
    EXPECT_EQ(hub().getFilenames(repo, {"*openai*tiny/*"}),
              (std::vector<std::string>{"openai_whisper-tiny/AudioEncoder.mlmodelc/weights.bin",
                                        "openai_whisper-tiny/TextDecoder.mlmodelc/model.json"}));
    // A file is listed when one of the patterns matches it; the result is one list for both
    // patterns.
    EXPECT_EQ(hub().getFilenames(repo, {"config.json", "*distil*"}),
              (std::vector<std::string>{"config.json", "distil_whisper-tiny/AudioEncoder.mlmodelc/weights.bin"}));
    EXPECT_TRUE(hub().getFilenames(repo, {"*large*"}).empty());
}

TEST_F(FakeHub, DownloadsTheMatchingFilesWithProgressAndTheToken)
{
    const std::string weights(200000, 'w');
    serve(
        {{"config.json", "{}"}, {"openai_whisper-tiny/a/weights.bin", weights}, {"openai_whisper-tiny/b.json", "[1]"}});

    std::vector<platform::HubProgress> reports;
    const auto folder = hub("secret").snapshot(
        repo, {"*tiny/*"}, [&](const platform::HubProgress& progress) { reports.push_back(progress); });

    EXPECT_EQ(folder, repoFolder());
    EXPECT_EQ(readFile(folder / "openai_whisper-tiny/a/weights.bin"), weights);
    EXPECT_EQ(readFile(folder / "openai_whisper-tiny/b.json"), "[1]");
    EXPECT_FALSE(std::filesystem::exists(folder / "config.json"));
    EXPECT_FALSE(std::filesystem::exists(folder / "openai_whisper-tiny/b.json.incomplete"));

    ASSERT_FALSE(reports.empty());
    // Progress is summed over the whole snapshot, so it must not fall back when the next file
    // begins.
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_LE(reports[i - 1].completedUnitCount, reports[i].completedUnitCount);
    }
    // Only matching files count towards the total: 200000 bytes of weights and the 3 bytes of [1]
    // make 200003, without the 2 bytes of config.json.
    EXPECT_EQ(reports.back().totalUnitCount, static_cast<std::int64_t>(weights.size() + 3));
    EXPECT_DOUBLE_EQ(reports.back().fractionCompleted(), 1.0);
    // Covers the listing as well as the files, since a private repository needs the token for
    // both.
    for (const auto& request : server_.requests()) {
        EXPECT_EQ(request.headers.value("Authorization"), "Bearer secret") << request.path;
    }

    // A second snapshot finds every file in place and transfers none.
    const auto before = server_.requests().size();
    hub().snapshot(repo, {"*tiny/*"});
    // The one extra request is the listing. No hashes are listed here, so equal sizes are enough
    // to keep the files.
    EXPECT_EQ(server_.requests().size(), before + 1);
}

TEST_F(FakeHub, EveryFileIsOnDiskBeforeTheRenameThatPutsItInPlace)
{
    serve({{"openai_whisper-tiny/a/weights.bin", std::string(200000, 'w')}, {"openai_whisper-tiny/b.json", "[1]"}});
    // Has to exist before the snapshot starts, because it is asked afterwards about the flushes
    // and renames made in between.
    const testsupport::DiskSyncRecorder disk;
    hub().snapshot(repo, {"*tiny/*"});

    for (const char* path : {"openai_whisper-tiny/a/weights.bin", "openai_whisper-tiny/b.json"}) {
        SCOPED_TRACE(path);
        const auto file = repoFolder() / path;
        const auto rename = disk.renameOnto(file);
        ASSERT_TRUE(rename);
        // The order matters for a power cut: a rename that reaches the disk before the bytes could
        // leave the final name on damaged contents, and a folder not flushed afterwards could lose
        // the rename itself.
        EXPECT_TRUE(disk.flushedBefore(rename->path, file)) << "the file's bytes";
        EXPECT_TRUE(disk.flushedAfter(file.parent_path(), file)) << "the rename";
    }
}

TEST_F(FakeHub, ACutTransferContinuesWhereItStopped)
{
    std::string weights(100000, '\0');
    for (std::size_t i = 0; i < weights.size(); ++i) {
        // The pattern repeats every 251 bytes, and 30000 is not a multiple of that: byte 30000 is
        // 131 * 7 % 251 = 164, while byte 0 is 0. A resume that appended the file from its
        // beginning would therefore show in the comparison.
        weights[i] = static_cast<char>(i * 7 % 251);
    }
    // The hub lists a large file with its hash, which vouches for the kept bytes.
    serveListing({{{"rfilename", "v/weights.bin"},
                   {"size", weights.size()},
                   {"lfs", {{"sha256", testsupport::sha256Of(weights)}}}}});
    const std::string path = std::string("/") + repo + "/resolve/main/v/weights.bin";
    serveFile("v/weights.bin", weights, 30000);

    try {
        hub().snapshot(repo, {"v/*"});
        FAIL() << "expected the cut transfer to fail";
    } catch (const HubError& error) {
        EXPECT_EQ(error.errorCase(), HubError::Case::requestFailed);
    }
    EXPECT_FALSE(std::filesystem::exists(repoFolder() / "v/weights.bin"));
    // The partial file's length is the only record of how far the transfer came, so it must be
    // exactly what arrived.
    EXPECT_EQ(std::filesystem::file_size(repoFolder() / "v/weights.bin.incomplete"), 30000U);

    // Replaces the cutting route with a complete one; the bytes on disk are left as the failure
    // left them.
    serveFile("v/weights.bin", weights);
    hub().snapshot(repo, {"v/*"});

    EXPECT_EQ(readFile(repoFolder() / "v/weights.bin"), weights);
    const auto fileRequests = requestsFor(path);
    ASSERT_EQ(fileRequests.size(), 2U);
    EXPECT_FALSE(fileRequests[0].headers.contains("Range"));
    // The range starts at the first missing byte, which has the same number as the length kept:
    // bytes 0 to 29999 are there. The first request had nothing to continue and so carries no
    // range.
    EXPECT_EQ(fileRequests[1].headers.value("Range"), "bytes=30000-");
}

// A stop request ends a snapshot whose file stalls on the hub; the bytes that came are kept, and
// the next call continues from them.
TEST_F(FakeHub, AStoppedSnapshotKeepsWhatCameAndTheNextCallContinuesIt)
{
    const std::string weights(100000, 'w');
    serveListing({{{"rfilename", "v/weights.bin"},
                   {"size", weights.size()},
                   {"lfs", {{"sha256", testsupport::sha256Of(weights)}}}}});
    const std::string path = std::string("/") + repo + "/resolve/main/v/weights.bin";
    // Nothing opens this gate, so the transfer cannot finish on its own and the stop request has
    // to end it.
    server_.route("GET", path,
                  HttpTestServer::Response{.body = weights,
                                           .pauseAfterBytes = 30000,
                                           .resumeGate = std::make_shared<HttpTestServer::Gate>()});
    std::stop_source stop;
    // The server pauses after 30000 bytes, so the count reaches this threshold only once all that
    // will come has arrived. That is why the next request can be expected to start at exactly
    // 30000.
    const auto stopOnceStalled = [&](const platform::HubProgress& progress) {
        if (progress.completedUnitCount >= 30000) stop.request_stop();
    };
    EXPECT_THROW(hub().snapshot(repo, {"v/*"}, stopOnceStalled, HubApi::defaultRevision, stop.get_token()),
                 platform::CancellationError);
    // The stopped transfer must be over before the next snapshot works on the same partial file,
    // or two writers could meet in it.
    ASSERT_TRUE(testsupport::transfersEnded());
    EXPECT_FALSE(std::filesystem::exists(repoFolder() / "v/weights.bin"));

    serveFile("v/weights.bin", weights);
    hub().snapshot(repo, {"v/*"});
    EXPECT_EQ(readFile(repoFolder() / "v/weights.bin"), weights);
    const auto fileRequests = requestsFor(path);
    ASSERT_EQ(fileRequests.size(), 2U);
    EXPECT_EQ(fileRequests[1].headers.value("Range"), "bytes=30000-");
}

TEST_F(FakeHub, APartialFileLongerThanTheServedOneStartsOver)
{
    serve({{"v/small.bin", "abc"}});
    std::filesystem::create_directories(repoFolder() / "v");
    // Six bytes are kept while the listing says three, so there is nothing left to ask for;
    // neither these bytes nor a mix of them with the served ones may end up in place.
    std::ofstream(repoFolder() / "v/small.bin.incomplete") << "abcdef";

    hub().snapshot(repo, {"v/*"});
    EXPECT_EQ(readFile(repoFolder() / "v/small.bin"), "abc");
}

TEST_F(FakeHub, AListedFileTheHubDoesNotServeFailsTheSnapshot)
{
    serve({{"v/a.bin", "a"}});
    HttpTestServer::Response listing;
    // Overrides the listing made by serve() and adds a name that has no route on the server.
    // Neither entry has a size, so the gap shows only when the file is requested.
    listing.body = R"({"siblings":[{"rfilename":"v/a.bin"},{"rfilename":"v/gone.bin"}]})";
    server_.route("GET", std::string("/api/models/") + repo + "/revision/main", listing);

    try {
        hub().snapshot(repo, {"v/*"});
        FAIL() << "expected an error";
    } catch (const HubError& error) {
        EXPECT_EQ(error.errorCase(), HubError::Case::fileNotFound);
        EXPECT_NE(std::string(error.what()).find("v/gone.bin"), std::string::npos);
    }
    // A failed snapshot is not rolled back: files finished before the failure stay and need no new
    // transfer later.
    EXPECT_EQ(readFile(repoFolder() / "v/a.bin"), "a");
    EXPECT_FALSE(std::filesystem::exists(repoFolder() / "v/gone.bin"));
}

TEST_F(FakeHub, RefusesListedPathsThatLeaveTheRepositoryFolder)
{
    // The first two both resolve to escape.bin beside the repository's folder, the place checked
    // after the loop. The last would stay inside but has an empty part, and is refused as well.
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
    // The last entry is a successful answer whose JSON breaks off, so the status alone must not
    // decide. A server error has no case of its own and falls under the general request failure.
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

TEST_F(FakeHub, AFileIsRenamedIntoPlaceOnlyWhenItsSizeAndHashMatchTheListing)
{
    const std::string weights(70000, 'w');
    std::string corrupted = weights;
    // Changes one byte and keeps the length, so a comparison of sizes would accept this file.
    corrupted[12345] = 'x';
    // The three entries differ in what is listed: a size beside the hash, a size only inside the
    // lfs object, and a size with no hash at all.
    serveListing(
        {{{"rfilename", "v/ok.bin"}, {"size", weights.size()}, {"lfs", {{"sha256", testsupport::sha256Of(weights)}}}},
         {{"rfilename", "v/bad.bin"}, {"lfs", {{"sha256", testsupport::sha256Of(weights)}, {"size", weights.size()}}}},
         {{"rfilename", "v/short.bin"}, {"size", weights.size()}}});
    serveFile("v/ok.bin", weights);
    serveFile("v/bad.bin", corrupted);
    // One byte short, 69999 against the listed 70000; with no hash listed, the size alone has to
    // reject it.
    serveFile("v/short.bin", weights.substr(1));

    EXPECT_EQ(snapshotFailure(hub(), {"v/ok.bin", "v/bad.bin"}), HubError::Case::downloadMismatch);
    // The good file is installed although another file of the same snapshot fails.
    EXPECT_EQ(readFile(repoFolder() / "v/ok.bin"), weights);
    EXPECT_FALSE(std::filesystem::exists(repoFolder() / "v/bad.bin"));
    EXPECT_FALSE(std::filesystem::exists(repoFolder() / "v/bad.bin.incomplete"))
        << "a corrupt file is not kept to resume";

    EXPECT_EQ(snapshotFailure(hub(), {"v/short.bin"}), HubError::Case::downloadMismatch);
    EXPECT_FALSE(std::filesystem::exists(repoFolder() / "v/short.bin"));
}

TEST_F(FakeHub, ACorruptedPartialPrefixIsDiscardedAndTheFileFetchedAgain)
{
    std::string weights(90000, '\0');
    for (std::size_t i = 0; i < weights.size(); ++i) {
        weights[i] = static_cast<char>(i * 13 % 251);
    }
    serveListing({{{"rfilename", "v/weights.bin"},
                   {"size", weights.size()},
                   {"lfs", {{"sha256", testsupport::sha256Of(weights)}}}}});
    serveFile("v/weights.bin", weights);
    std::filesystem::create_directories(repoFolder() / "v");
    // The length is plausible, so the client cannot tell from the size that these bytes are wrong.
    // It asks for the remaining 50000, finds that the hash of the whole does not match, drops
    // everything and starts over.
    std::ofstream(repoFolder() / "v/weights.bin.incomplete", std::ios::binary) << std::string(40000, '?');

    hub().snapshot(repo, {"v/*"});

    EXPECT_TRUE(readFile(repoFolder() / "v/weights.bin") == weights);
    const auto fileRequests = requestsFor(std::string("/") + repo + "/resolve/main/v/weights.bin");
    // The second try happens inside the same snapshot call and without a range; the caller sees no
    // error from the first.
    ASSERT_EQ(fileRequests.size(), 2U);
    EXPECT_EQ(fileRequests[0].headers.value("Range"), "bytes=40000-");
    EXPECT_FALSE(fileRequests[1].headers.contains("Range"));
}

TEST_F(FakeHub, APartialFileTheHubDoesNotContinueExactlyIsDiscarded)
{
    const std::string weights = "0123456789";
    serveListing({{{"rfilename", "v/w.bin"}, {"size", weights.size()}, {"lfs", {{"sha256", testsupport::sha256Of(weights)}}}}});
    // A server that answers a range with the wrong start once, then serves honestly.
    server_.route("GET", std::string("/") + repo + "/resolve/main/v/w.bin",
                  [&](const HttpTestServer::RecordedRequest& request) {
                      // The kept three bytes make the client ask for the rest, but this answer
                      // says it starts at 0. Appending it would give 0120123456789, thirteen bytes
                      // instead of ten. Requests with a range get this same answer, so only one
                      // without a range can complete the file.
                      if (request.headers.contains("Range")) {
                          return HttpTestServer::Response{
                              .status = 206, .headers = {{"Content-Range", "bytes 0-9/10"}}, .body = weights};
                      }
                      return HttpTestServer::rangeResponse(request, weights);
                  });
    std::filesystem::create_directories(repoFolder() / "v");
    std::ofstream(repoFolder() / "v/w.bin.incomplete") << "012";

    hub().snapshot(repo, {"v/*"});
    EXPECT_EQ(readFile(repoFolder() / "v/w.bin"), weights);
    EXPECT_FALSE(std::filesystem::exists(repoFolder() / "v/w.bin.incomplete"));
}

TEST_F(FakeHub, APartialFileNoHashCanVouchForIsFetchedAgainFromTheStart)
{
    const std::string weights = "the listed bytes";
    serveFile("v/w.bin", weights);
    // Each case pairs a listing without a hash with zero bytes left under the partial name. In the
    // first, all 16 bytes are there, so the length matches the listing and still proves nothing
    // about the contents.
    const struct {
        nlohmann::json sibling;
        std::size_t partialBytes;
        const char* reason;
    } cases[] = {
        {{{"rfilename", "v/w.bin"}, {"size", weights.size()}}, weights.size(), "whole, with only a size listed"},
        {{{"rfilename", "v/w.bin"}, {"size", weights.size()}}, 5, "a prefix, with only a size listed"},
        {{{"rfilename", "v/w.bin"}}, 5, "a prefix, with neither size nor hash listed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::filesystem::remove_all(repoFolder());
        // The explicit array keeps a single entry wrapped in a list, which is the shape a listing
        // has.
        serveListing(nlohmann::json::array({c.sibling}));
        // What a power cut may leave of bytes that were never flushed.
        testsupport::writeFile(repoFolder() / "v/w.bin.incomplete", std::string(c.partialBytes, '\0'));
        // The server's record grows across the cases, so each one counts from where it began.
        const auto before = requestsFor(std::string("/") + repo + "/resolve/main/v/w.bin").size();

        hub().snapshot(repo, {"v/*"});
        EXPECT_EQ(readFile(repoFolder() / "v/w.bin"), weights) << "the damaged bytes are not installed";
        const auto fileRequests = requestsFor(std::string("/") + repo + "/resolve/main/v/w.bin");
        ASSERT_EQ(fileRequests.size(), before + 1);
        // A range here would mean that the zero bytes were being continued.
        EXPECT_FALSE(fileRequests.back().headers.contains("Range"));
    }
}

TEST_F(FakeHub, AFileListedWithNeitherSizeNorHashIsInstalledOnlyWhenTheTransferVouchedForItsEnd)
{
    const std::string weights(100000, 'w');
    // The cases differ only in how the end of the body is told: by a declared length, by the final
    // chunk, or by nothing except the closed connection. The last one delivers all 100000 bytes
    // and is still refused, because the client cannot tell it from the one cut at 50000.
    const struct {
        HttpTestServer::Response response;
        bool installed;
        const char* reason;
    } cases[] = {
        {{.body = weights}, true, "Content-Length declared"},
        {{.body = "w", .floodBytes = weights.size()}, true, "a chunked body that ended with its last chunk"},
        {{.body = weights, .closeWithoutLengthAfterBytes = weights.size() / 2},
         false,
         "no length: the connection closed halfway, which looks the same as an end"},
        {{.body = weights, .closeWithoutLengthAfterBytes = weights.size()},
         false,
         "no length: even all of it, since nothing told where it ends"},
    };
    // Only the name is listed, so the transfer itself is the one source that can say whether the
    // file is complete.
    serveListing(nlohmann::json::array({{{"rfilename", "v/w.bin"}}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::filesystem::remove_all(repoFolder());
        server_.route("GET", std::string("/") + repo + "/resolve/main/v/w.bin", c.response);

        if (c.installed) {
            hub().snapshot(repo, {"v/*"});
            EXPECT_TRUE(readFile(repoFolder() / "v/w.bin") == weights);
        } else {
            EXPECT_EQ(snapshotFailure(hub(), {"v/*"}), HubError::Case::requestFailed);
            EXPECT_FALSE(std::filesystem::exists(repoFolder() / "v/w.bin"));
            // Without a listed hash a later try could not check a kept prefix, so the partial file
            // is removed instead of being left to resume.
            EXPECT_FALSE(std::filesystem::exists(repoFolder() / "v/w.bin.incomplete"))
                << "nothing could vouch for the kept bytes";
        }
    }
}

TEST_F(FakeHub, ADiskTooSmallStopsTheSnapshotBeforeItsReserveAndKeepsWhatCanResume)
{
    const std::string weights(200000, 'w');
    const std::string unlisted(200000, 'u');
    // The second file's size is not listed; its hash lets its kept bytes be continued.
    serveListing({{{"rfilename", "v/listed.bin"}, {"size", weights.size()}},
                  {{"rfilename", "v/unlisted.bin"}, {"lfs", {{"sha256", testsupport::sha256Of(unlisted)}}}}});
    serveFile("v/listed.bin", weights);
    // Sent in chunks with no length, so neither the listing nor the response tells the client how
    // large the file is before it arrives.
    server_.route("GET", std::string("/") + repo + "/resolve/main/v/unlisted.bin",
                  HttpTestServer::Response{.body = "u", .floodBytes = unlisted.size()});
    // Adds up the regular files under the download folder, partial ones included. Subtracted from
    // a fixed disk size, it makes the reported free space shrink as the snapshot writes.
    const auto used = [this] {
        std::uint64_t bytes = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
            bytes += entry.is_regular_file() ? entry.file_size() : 0;
        }
        return bytes;
    };
    // In the first case 200000 bytes are needed and 100000 are free above the reserve, so the
    // error names 100000 to free. In the second the total is unknown and the error names no
    // amount.
    const struct {
        std::vector<std::string> globs;
        std::uint64_t disk; // free bytes before the snapshot
        std::optional<std::uint64_t> toFree;
        const char* reason;
    } cases[] = {
        {{"v/listed.bin"}, platform::Paths::reservedFreeBytes + 100000, weights.size() - 100000,
         "listed sizes past the free space: no request; the free space short of them and the reserve to free"},
        {{"v/unlisted.bin"}, platform::Paths::reservedFreeBytes + 100000, std::nullopt,
         "an unlisted file stops at the reserve; what it still needs is not known"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto before = server_.requests().size();
        HubApi::Options options{.downloadBase = folder_.path(), .endpoint = server_.baseURL()};
        // Replaces the query of the real disk, so the test can set a nearly full one without
        // filling anything.
        options.freeSpace = [&](const std::filesystem::path&) -> std::optional<std::uint64_t> {
            return c.disk - used();
        };
        const auto error = snapshotError(HubApi(std::move(options)), c.globs);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), HubError::Case::notEnoughSpace) << error->what();
        EXPECT_EQ(error->bytesToFree(), c.toFree) << error->what();
        EXPECT_GE(c.disk - used(), platform::Paths::reservedFreeBytes) << "the reserve is never touched";
        // One request means the listing alone was enough to refuse; two means the file had to be
        // started before the shortage showed.
        EXPECT_EQ(server_.requests().size(), before + (c.globs[0] == "v/listed.bin" ? 1 : 2))
            << "the listing, and a file only when the listing cannot tell its size";
    }
    // About 100000 bytes fit above the reserve, so well over 50000 must have been written. They
    // are kept because the listed hash can check them once the rest has come.
    EXPECT_GT(std::filesystem::file_size(repoFolder() / "v/unlisted.bin.incomplete"), 50000u)
        << "the bytes written stay to be continued";
}

// A disk too small for a snapshot names the space to free: grown by exactly that much the next try
// goes through, and what the caller writes after it (`laterBytes`) fits above the reserve too;
// grown by a byte less it does not.
TEST_F(FakeHub, TheSpaceNamedForADiskTooSmallIsWhatTheNextTryNeeds)
{
    const std::string weights(300000, 'w');
    const std::string document(1000, ' ');
    serveListing({{{"rfilename", "v/weights.bin"},
                   {"size", weights.size()},
                   {"lfs", {{"sha256", testsupport::sha256Of(weights)}}}},
                  {{"rfilename", "v/config.json"}, {"size", document.size()}}});
    serveFile("v/weights.bin", weights);
    serveFile("v/config.json", document);
    const auto used = [this] {
        std::uint64_t bytes = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
            bytes += entry.is_regular_file() ? entry.file_size() : 0;
        }
        return bytes;
    };
    // In numbers, the files take 301000 bytes and what the caller makes afterwards takes 150000;
    // the cases below are built from these and the reserve.
    const std::uint64_t reserve = platform::Paths::reservedFreeBytes;
    const std::uint64_t files = weights.size() + document.size();
    const std::uint64_t made = weights.size() / 2;
    // Receives the listed size of each file by its path and returns how many further bytes the
    // caller is going to write.
    const HubApi::LaterBytes halfTheWeights = [](const std::map<std::string, std::uint64_t>& listed) {
        return listed.at("v/weights.bin") / 2;
    };
    // With 100000 free above the reserve, the plain case is short by 301000 - 100000 = 201000. The
    // kept part comes to the same: 51000 bytes are still to fetch, but the 250000 kept ones leave
    // the disk 150000 below the reserve, and 51000 + 150000 = 201000. With the caller's later
    // bytes it is 301000 + 150000 - 100000 = 351000.
    const struct {
        std::uint64_t disk;       // its size
        std::size_t kept;         // bytes of the weights a cut transfer left
        HubApi::LaterBytes later; // what the caller makes of the files after
        std::uint64_t toFree;
        const char* reason;
    } cases[] = {
        {reserve / 2, 0, {}, files + reserve / 2, "less free than the reserve: all of the files and the reserve"},
        {reserve + 100000, 0, {}, files - 100000, "the reserve free: the files less what is free above it"},
        {reserve + 100000, 250000, {}, files - 250000 - 100000 + 250000,
         "a kept part is fetched no more, and takes its room: the rest less what is free above the reserve"},
        {reserve + 100000, 0, halfTheWeights, files + made - 100000, "what the caller makes after counts too"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::filesystem::remove_all(repoFolder());
        if (c.kept > 0) testsupport::writeFile(repoFolder() / "v/weights.bin.incomplete", weights.substr(0, c.kept));
        // A copy that the free space callback reads by reference, so growing it below changes what
        // the same client sees on its next try.
        auto disk = c.disk;
        HubApi::Options options{.downloadBase = folder_.path(), .endpoint = server_.baseURL()};
        options.freeSpace = [&](const std::filesystem::path&) -> std::optional<std::uint64_t> {
            // The values are unsigned; taking the smaller one makes a disk with more on it than
            // its size report 0 free instead of wrapping to a huge number.
            return disk - std::min(disk, used());
        };
        const HubApi client(std::move(options));

        const auto error = snapshotError(client, {"v/*"}, c.later);
        ASSERT_TRUE(error);
        ASSERT_EQ(error->errorCase(), HubError::Case::notEnoughSpace) << error->what();
        // A hard assertion, since the value is dereferenced and used for growing the disk right
        // after.
        ASSERT_EQ(error->bytesToFree(), c.toFree) << error->what();

        // Grows the disk to one byte less than was named; the missing byte is added further down,
        // so the amount is tested from both sides.
        disk += *error->bytesToFree() - 1;
        if (!c.later) {
            const auto again = snapshotError(client, {"v/*"});
            EXPECT_TRUE(again && again->errorCase() == HubError::Case::notEnoughSpace) << "a byte less went through";
        }
        disk += 1;
        // Called without a handler for errors, so a disk that is still too small fails the test
        // here.
        platform::blockOn([&](platform::Executor& here) {
            return client.fetchSnapshot(repo, {"v/*"}, {}, std::string(HubApi::defaultRevision), here, c.later);
        });
        EXPECT_EQ(readFile(repoFolder() / "v/weights.bin"), weights);
        const auto later = c.later ? made : 0;
        // In the last case the disk has grown to the reserve plus 451000 and the files take
        // 301000, which leaves exactly the reserve plus the 150000 still to be written.
        EXPECT_GE(disk - used(), later + reserve) << "what the caller makes after fits above the reserve";
    }
}

TEST_F(FakeHub, AFileInPlaceOfAnotherSizeThanListedIsFetchedAgain)
{
    serve({{"v/a.bin", "new contents"}});
    std::filesystem::create_directories(repoFolder() / "v");
    // Three bytes are in place while twelve are listed; no hash is needed to see that this is
    // another file.
    std::ofstream(repoFolder() / "v/a.bin") << "old";

    hub().snapshot(repo, {"v/*"});
    EXPECT_EQ(readFile(repoFolder() / "v/a.bin"), "new contents");
}

// A file kept under its own name (what an earlier try fetched and a disk or a failure has damaged
// since) is read against the listed hash before it is taken: one of the listed size but another
// hash is fetched again. Without a listed hash nothing can tell, and the kept file stays.
TEST_F(FakeHub, AKeptFileOfTheListedSizeButAnotherHashIsFetchedAgain)
{
    std::string weights(70000, '\0');
    for (std::size_t i = 0; i < weights.size(); ++i) {
        weights[i] = static_cast<char>(i * 7 % 251);
    }
    std::string damaged = weights;
    // Flipping a single bit makes the byte differ for certain and leaves the length at 70000, so
    // the size check passes and only the hash can notice.
    damaged[50000] = static_cast<char>(damaged[50000] ^ 0x40);
    // The number of fetches is what tells the cases apart: a whole file must cost no request
    // besides the listing, and neither does a damaged one that has no hash to be compared with.
    const struct {
        nlohmann::json sibling;
        std::string kept;
        std::size_t fetches;
        const char* why;
    } cases[] = {
        {{{"rfilename", "v/w.bin"}, {"lfs", {{"sha256", testsupport::sha256Of(weights)}, {"size", weights.size()}}}},
         damaged,
         1,
         "a byte changed inside: the hash tells"},
        {{{"rfilename", "v/w.bin"}, {"lfs", {{"sha256", testsupport::sha256Of(weights)}, {"size", weights.size()}}}},
         weights,
         0,
         "whole: taken as it is"},
        {{{"rfilename", "v/w.bin"}, {"size", weights.size()}}, damaged, 0, "no hash listed: nothing can tell"},
    };
    serveFile("v/w.bin", weights);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        serveListing(nlohmann::json::array({c.sibling}));
        testsupport::writeFile(repoFolder() / "v/w.bin", c.kept);
        const auto before = requestsFor(std::string("/") + repo + "/resolve/main/v/w.bin").size();

        hub().snapshot(repo, {"v/*"});
        EXPECT_EQ(requestsFor(std::string("/") + repo + "/resolve/main/v/w.bin").size(), before + c.fetches);
        // Where nothing was fetched the kept bytes must be untouched, which in the last case means
        // the damaged ones.
        EXPECT_EQ(readFile(repoFolder() / "v/w.bin"), c.fetches > 0 ? weights : c.kept);
    }
}

// A disk with bytes free but no file entry (inode) left is named as such, with no bytes to free:
// freeing bytes would not help. Removing files does, and the next try goes through.
TEST_F(FakeHub, ADiskOutOfFileEntriesIsNamedWithNoBytesToFree)
{
    const std::string weights(70000, 'w');
    serveListing(
        {{{"rfilename", "v/w.bin"}, {"lfs", {{"sha256", testsupport::sha256Of(weights)}, {"size", weights.size()}}}}});
    serveFile("v/w.bin", weights);
    // Twice the reserve leaves plenty of bytes free, so the check for free space passes and the
    // missing file entries are what stops the snapshot.
    testsupport::SmallDisk disk(platform::Paths::reservedFreeBytes * 2, 64);
    if (disk.skipReason()) GTEST_SKIP() << *disk.skipReason();
    const HubApi client(HubApi::Options{.downloadBase = disk.path(), .endpoint = server_.baseURL()});
    const auto folder = disk.path() / "models/bracken/quillon-coreml";
    // How much exists before the entries run out decides which step fails: with only the disk's
    // root, making the folders; with the file's folder ready, making the file.
    const struct {
        std::filesystem::path made; // made before the disk fills
        const char* why;
    } cases[] = {
        {disk.path(), "the repository's folders cannot be made"},
        {folder / "v", "the file cannot be made in its folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Clears what the previous case downloaded; otherwise the file would be in place already
        // and no new entry would be needed.
        std::filesystem::remove_all(disk.path() / "models");
        std::filesystem::create_directories(c.made);
        disk.useUpFileEntries();

        const auto error = snapshotError(client, {"v/*"});
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), HubError::Case::noRoomForFiles) << error->what();
        EXPECT_FALSE(error->bytesToFree()) << error->what();

        // The same client goes through once entries are free again, so the earlier failure left
        // nothing behind that blocks it.
        disk.freeFileEntries();
        EXPECT_EQ(readFile(client.snapshot(repo, {"v/*"}) / "v/w.bin"), weights);
    }
}

TEST_F(FakeHub, ListingsOutsideTheirBoundsAreInvalid)
{
    // The largest int64 is a valid size by itself; the second file's single byte pushes the sum
    // past the range. That total is what progress and space are counted in, so it must not
    // overflow.
    const auto maximum = std::to_string(std::numeric_limits<std::int64_t>::max());
    // The last two bodies are well-formed JSON and break only a bound: one nests 100000 arrays,
    // the other is a valid listing of 15 characters padded with spaces until it is longer than
    // maximumListingBytes.
    const std::vector<std::pair<std::string, const char*>> cases{
        {R"({"siblings":[{"rfilename":"a","size":)" + maximum + R"(},{"rfilename":"b","size":1}]})",
         "sizes add up past int64"},
        {R"({"siblings":[{"rfilename":"a","size":18446744073709551615}]})", "a size past int64"},
        {R"({"siblings":[{"rfilename":"a","size":-5}]})", "a negative size"},
        {R"({"siblings":[{"rfilename":"a","size":"12"}]})", "a size that is text"},
        {R"({"siblings":[{"rfilename":"a","lfs":{"sha256":"abc"}}]})", "a hash that is not SHA-256"},
        {R"({"siblings":[{"rfilename":7}]})", "a name that is a number"},
        {R"({"siblings":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
         "nested deeper than any listing"},
        {R"({"siblings":[]})" + std::string(HubApi::maximumListingBytes, ' '), "longer than any listing"},
    };
    for (const auto& [body, reason] : cases) {
        server_.route("GET", std::string("/api/models/") + repo + "/revision/main",
                      HttpTestServer::Response{.body = body});
        try {
            hub().getFilenames(repo, {"*"});
            ADD_FAILURE() << reason;
        } catch (const HubError& error) {
            EXPECT_EQ(error.errorCase(), HubError::Case::invalidJson) << reason;
        }
    }
}

TEST_F(FakeHub, APathListedAsAFileAndAsAFolderIsRefused)
{
    // The first name needs v/a to be a file and the second needs it to be a folder, which cannot
    // both exist on disk.
    serve({{"v/a", "file"}, {"v/a/b.bin", "inside"}});
    EXPECT_EQ(snapshotFailure(hub(), {"v/*"}), HubError::Case::invalidPath);

    // A folder left in the way of a file is a write failure, not a library exception.
    serve({{"w/c.bin", "c"}});
    // The folder takes the very name the partial file would use, and the entry inside keeps it
    // from being removed like an empty one.
    std::filesystem::create_directories(repoFolder() / "w/c.bin.incomplete/x");
    EXPECT_EQ(snapshotFailure(hub(), {"w/*"}), HubError::Case::fileNotWritable);
}

TEST_F(FakeHub, RequestsThatStallEndAtTheHubsTimeOuts)
{
    // Two separate limits are shortened here, one for the listing and one for a file that stops
    // sending, so that both stalls end within the test.
    const HubApi bounded(HubApi::Options{
        .downloadBase = folder_.path(), .endpoint = server_.baseURL(), .idleTimeout = 300ms, .listingTimeout = 300ms});
    // The gate is opened by nobody, so the listing never gets an answer and only the time-out can
    // end the request.
    server_.route("GET", std::string("/api/models/") + repo + "/revision/main",
                  HttpTestServer::Response{.holdUntil = std::make_shared<HttpTestServer::Gate>()});
    EXPECT_THROW(bounded.getFilenames(repo, {"*"}), HubError);

    serveListing({{{"rfilename", "v/slow.bin"}}});
    // Ten of 1000 bytes arrive before the pause, so the transfer has begun properly and must end
    // for lack of further data, not for lack of a response.
    server_.route("GET", std::string("/") + repo + "/resolve/main/v/slow.bin",
                  HttpTestServer::Response{.body = std::string(1000, 's'),
                                           .pauseAfterBytes = 10,
                                           .resumeGate = std::make_shared<HttpTestServer::Gate>()});
    EXPECT_EQ(snapshotFailure(bounded, {"v/*"}), HubError::Case::requestFailed);
    EXPECT_FALSE(std::filesystem::exists(repoFolder() / "v/slow.bin"));
}

TEST_F(FakeHub, WorksOfflineFromACompleteLocalCopy)
{
    serve({{"v/a.bin", "a"}, {"v/b.bin", "b"}});
    hub().snapshot(repo, {"v/*"});

    // A loopback port on which nothing is expected to listen: connecting fails at once, and the
    // test needs no real network.
    const HubApi unreachable(HubApi::Options{.downloadBase = folder_.path(), .endpoint = "http://127.0.0.1:1"});
    EXPECT_EQ(unreachable.snapshot(repo, {"v/*"}), repoFolder());
    EXPECT_EQ(readFile(repoFolder() / "v/b.bin"), "b");

    try {
        // The local copy has no file under w, so there is nothing to fall back on and the missing
        // answer becomes the error.
        unreachable.snapshot(repo, {"w/*"});
        FAIL() << "expected an error";
    } catch (const HubError& error) {
        EXPECT_EQ(error.errorCase(), HubError::Case::offline);
    }
    // Listing names has no such fallback: the local files cannot tell what else the repository
    // holds.
    EXPECT_THROW(unreachable.getFilenames(repo, {"v/*"}), HubError);
}

// A hub whose certificate no authority of the system vouches for gives no answer; without a local
// copy the error says why rather than only that none is at hand.
TEST_F(FakeHub, ARefusedCertificateIsNamedWhereNoLocalCopyIsAtHand)
{
    // Has a certificate the system does not trust, so the connection fails in the TLS handshake
    // before a listing can be asked for.
    platform::testing::Http2TestServer untrusted;
    if (untrusted.skipReason()) GTEST_SKIP() << *untrusted.skipReason();
    auto endpoint = untrusted.url("");
    endpoint.pop_back(); // the hub's address has no trailing slash

    const auto error = snapshotError(HubApi(HubApi::Options{.downloadBase = folder_.path(), .endpoint = endpoint}),
                                     {"v/*"});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), HubError::Case::offline);
    // The offline case alone would read the same as a hub that is down; the text has to carry the
    // certificate as the cause.
    EXPECT_NE(std::string(error->what()).find("server certificate untrusted"), std::string::npos) << error->what();
}

// What a cut transfer or a full disk leaves (a file in place, another partial) does not stand in for
// a hub that gives no answer when it lacks a file the caller needs: the error keeps why the hub gave
// none, and what the transfer met. With every needed file there, the local copy is used.
TEST_F(FakeHub, APartialDownloadDoesNotHideWhyTheHubGaveNoAnswer)
{
    platform::testing::Http2TestServer untrusted;
    if (untrusted.skipReason()) GTEST_SKIP() << *untrusted.skipReason();
    auto tlsEndpoint = untrusted.url("");
    tlsEndpoint.pop_back(); // the hub's address has no trailing slash
    // config.json alone matches the pattern, so without the list of required files this folder
    // would pass for a usable copy. The weights exist only under their partial name, which must
    // not count.
    testsupport::writeFile(repoFolder() / "config.json", "{}");
    testsupport::writeFile(repoFolder() / "model.safetensors.incomplete", "the first bytes");
    const std::vector<std::string> required{"config.json", "model.safetensors"};
    // Pairs an endpoint that fails in a known way with the transfer code and the words the error
    // has to carry for it.
    struct Case {
        std::string endpoint;
        platform::HttpError::Code met;
        const char* says;
        const char* why;
    };
    const Case cases[] = {
        {tlsEndpoint, platform::HttpError::Code::serverCertificateUntrusted, "server certificate untrusted",
         "a certificate no authority of the system vouches for"},
        {"http://127.0.0.1:1", platform::HttpError::Code::cannotConnectToHost, "cannot connect to host",
         "a hub that does not listen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const HubApi client(HubApi::Options{.downloadBase = folder_.path(), .endpoint = c.endpoint});
        const auto error = snapshotError(client, {"*"}, {}, required);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), HubError::Case::offline);
        // The transfer's own code is kept beside the offline case, so a caller can tell the two
        // failures apart without reading the text.
        EXPECT_EQ(error->transferFailure(), c.met);
        EXPECT_NE(std::string(error->what()).find(c.says), std::string::npos) << error->what();
        EXPECT_NE(std::string(error->what()).find("model.safetensors is not in the local copy"), std::string::npos)
            << error->what();
    }

    // The partial file still lies beside the finished one; it does not spoil a copy in which each
    // required file is present under its own name.
    testsupport::writeFile(repoFolder() / "model.safetensors", "whole");
    const HubApi unreachable(HubApi::Options{.downloadBase = folder_.path(), .endpoint = "http://127.0.0.1:1"});
    const auto local = platform::blockOn([&](platform::Executor& here) {
        return unreachable.fetchSnapshot(repo, {"*"}, {}, std::string(HubApi::defaultRevision), here, {}, required);
    });
    EXPECT_EQ(local, repoFolder());
}

} // namespace
