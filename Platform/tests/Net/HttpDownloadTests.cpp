/*
 * Downloads bodies from a local HTTP server into files and checks what is on disk after success,
 * resume, refusal, cancellation and a full disk. The fixture gives each test an emptied folder,
 * one client and a "/file" route that honours ranges; tests add routes that answer wrongly, pause
 * at a gate or drop the connection. Most use the blocking download(), while those about executors
 * spawn fetchDownload() and drive it themselves. The recurring rule is that a resumed download may
 * keep the bytes that arrived, whereas one started afresh leaves the earlier file alone until the
 * new body is complete.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <filesystem>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Net/HttpClient.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/SerialExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TestSupport/TestFiles.hpp"
#include "TestSupport/TransfersEnded.hpp"

namespace platform {
namespace {

using Response = HttpTestServer::Response;
using Gate = HttpTestServer::Gate;
namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// The bytes repeat every 251 positions, because 251 is prime and does not divide 31. Index 0 gives
// 7, index 1 gives 38 and index 8 gives 255 % 251 = 4. A block written at the wrong offset
// therefore shows up unless it is off by a multiple of 251, which round sizes such as 50000 or
// 65536 are not.
std::string patterned(std::size_t size)
{
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        content[i] = static_cast<char>((i * 31 + 7) % 251);
    }
    return content;
}

// Member order matters here: the "/file" handler reads `content` through `this`, so `content` is
// declared before `server` and is destroyed after it. The client is declared after the server and
// goes first.
class HttpDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name keeps the folders of different tests apart. The folder is removed before
        // it is created, so files left by an interrupted run cannot be taken for a part to resume
        // or upset the tests that count directory entries.
        folder = fs::temp_directory_path() /
                 ("net-download-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        destination = folder / "model.bin.part";
        server.route("GET", "/file", [this](const HttpTestServer::RecordedRequest& request) {
            return HttpTestServer::rangeResponse(request, content);
        });
    }
    void TearDown() override { fs::remove_all(folder); }

    const std::string content = patterned(300000);
    HttpTestServer server;
    HttpClient client;
    fs::path folder;
    fs::path destination;
};

TEST_F(HttpDownloadTest, StreamsTheBodyToTheFileWithProgress)
{
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
    HttpDownloadOptions options;
    options.onProgress = [&](std::uint64_t written, std::optional<std::uint64_t> expected) {
        progress.emplace_back(written, expected);
    };
    const auto response = client.download(HttpRequest{.url = server.url("/file")}, destination, options);
    EXPECT_EQ(response.status, 200);
    // The body goes to the file alone on success; compare the error status test, where it comes
    // back in the response.
    EXPECT_TRUE(response.body.empty());
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two strings of 300000 bytes.
    EXPECT_TRUE(readFile(destination) == content);
    ASSERT_FALSE(progress.empty());
    // Each report must be larger than the one before, so a repeated count fails as much as a
    // falling one. The last must equal the full 300000 bytes.
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GT(progress[i].first, progress[i - 1].first);
    }
    EXPECT_EQ(progress.back().first, content.size());
    EXPECT_EQ(progress.back().second, content.size());
    EXPECT_FALSE(server.requests().at(0).headers.contains("Range"));
}

TEST_F(HttpDownloadTest, ResumeAsksForTheRestAndAppendsIt)
{
    // The file's length is the only record of where to continue: 123456 bytes on disk make the
    // request start at offset 123456, and the remaining 176544 bytes are appended.
    writeFile(destination, content.substr(0, 123456));
    std::optional<std::uint64_t> firstReported;
    HttpDownloadOptions options{.resume = true};
    options.onProgress = [&](std::uint64_t written, std::optional<std::uint64_t> expected) {
        // Progress counts the whole file, not this transfer. The expected total is 300000 rather
        // than the 176544 still to come, and the first count already lies above the 123456 bytes
        // on disk.
        if (!firstReported) {
            firstReported = written;
            EXPECT_EQ(expected, content.size());
        }
    };
    const auto response = client.download(HttpRequest{.url = server.url("/file")}, destination, options);
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(server.requests().at(0).headers.value("Range"), "bytes=123456-");
    // If no progress was ever reported, value_or(0) makes this fail instead of reading an empty
    // optional.
    EXPECT_GT(firstReported.value_or(0), 123456u);
    EXPECT_TRUE(readFile(destination) == content);
}

TEST_F(HttpDownloadTest, ResumeAgainstAServerWithoutRangesRewritesTheFile)
{
    // This fixed response ignores the Range header and answers 200 with the whole body. Appending
    // it would leave the stale prefix in front, so a 200 must start the file over even though a
    // resume was asked for.
    server.route("GET", "/plain", Response{.body = content});
    writeFile(destination, "stale prefix that must not stay");
    const auto response =
        client.download(HttpRequest{.url = server.url("/plain")}, destination, HttpDownloadOptions{.resume = true});
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(readFile(destination) == content);
}

TEST_F(HttpDownloadTest, PartialContentAtTheWrongOffsetIsRejectedAndKeepsTheFile)
{
    server.route("GET", "/wrong",
                 Response{.status = 206, .headers = {{"Content-Range", "bytes 0-9/10"}}, .body = "0123456789"});
    // Three bytes on disk ask for the range from offset 3, but the answer starts at 0. Appended,
    // it would give "abc0123456789", so it must be rejected before the file is touched.
    writeFile(destination, "abc");
    try {
        client.download(HttpRequest{.url = server.url("/wrong")}, destination, HttpDownloadOptions{.resume = true});
        FAIL() << "expected an error";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.code(), HttpError::Code::badServerResponse);
    }
    EXPECT_EQ(readFile(destination), "abc");
}

TEST_F(HttpDownloadTest, PartialContentThatDoesNotAnswerTheResumeExactlyIsRejectedAndKeepsTheFile)
{
    struct Case {
        std::optional<std::string> contentRange;
        std::string body;
        const char* reason;
    };
    // With "012" on disk, the one right answer is "bytes 3-9/10" with the seven bytes "3456789".
    // Each row departs from it in one respect. In the third, for example, the ten bytes do match
    // 3-12, so only the complete length of 10 gives the error away.
    const std::vector<Case> cases{
        {"bytes 3-9/10", "3456", "the range holds more bytes than the body"},
        {"bytes 3-5/10", "345", "the range stops before the end of the file"},
        {"bytes 3-12/10", "3456789abc", "the range runs past the complete length"},
        {"bytes 3-x/10", "3456789", "the range is not a number"},
        {"bytes 9-3/10", "3456789", "the range runs backwards"},
        {std::nullopt, "3456789", "no range at all"},
    };
    for (const auto& [contentRange, body, reason] : cases) {
        Response response{.status = 206, .body = body};
        if (contentRange) {
            response.headers.set("Content-Range", *contentRange);
        }
        server.route("GET", "/bad", response);
        // Written afresh for each case, so that bytes wrongly kept from one row cannot change the
        // offset the next one asks for.
        writeFile(destination, "012");
        try {
            client.download(HttpRequest{.url = server.url("/bad")}, destination, HttpDownloadOptions{.resume = true});
            ADD_FAILURE() << reason;
        } catch (const HttpError& error) {
            EXPECT_EQ(error.code(), HttpError::Code::badServerResponse) << reason;
        }
        EXPECT_EQ(readFile(destination), "012") << reason;
    }
}

TEST_F(HttpDownloadTest, PartialContentWithoutARangeRequestIsTakenOnlyWhenItHoldsTheWholeFile)
{
    // Without the resume option the existing file plays no part in the request. A 206 is then
    // acceptable only if its range covers everything: 0-9 of 10 does, 0-4 of 10 does not, and in
    // that case the old file stays.
    writeFile(destination, "old");
    server.route("GET", "/whole",
                 Response{.status = 206, .headers = {{"Content-Range", "bytes 0-9/10"}}, .body = "0123456789"});
    EXPECT_EQ(client.download(HttpRequest{.url = server.url("/whole")}, destination).status, 206);
    EXPECT_EQ(readFile(destination), "0123456789") << "the body replaces the file, it is not appended";

    writeFile(destination, "old");
    server.route("GET", "/head",
                 Response{.status = 206, .headers = {{"Content-Range", "bytes 0-4/10"}}, .body = "01234"});
    EXPECT_THROW(client.download(HttpRequest{.url = server.url("/head")}, destination), HttpError);
    EXPECT_EQ(readFile(destination), "old");
}

TEST_F(HttpDownloadTest, ACutTransferThatIsNotAResumeLeavesTheExistingFileAndNoTemporaryFile)
{
    server.route("GET", "/drop", Response{.body = content, .dropAfterBytes = 50000});
    writeFile(destination, "the good copy");
    EXPECT_THROW(client.download(HttpRequest{.url = server.url("/drop")}, destination), HttpError);
    EXPECT_EQ(readFile(destination), "the good copy");
    // One entry means the destination alone: the 50000 bytes that arrived before the cut must not
    // remain under another name beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // The same destination can be downloaded again after the failure, and this time the new body
    // replaces the good copy.
    client.download(HttpRequest{.url = server.url("/file")}, destination);
    EXPECT_TRUE(readFile(destination) == content);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(HttpDownloadTest, ErrorStatusLeavesTheFileAndReturnsTheBody)
{
    // An error page must not be appended to the part on disk. The call returns normally, so a
    // caller has to look at the status to tell this from a finished download.
    server.route("GET", "/missing", Response{.status = 404, .body = "Entry not found"});
    writeFile(destination, "partial");
    const auto response =
        client.download(HttpRequest{.url = server.url("/missing")}, destination, HttpDownloadOptions{.resume = true});
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "Entry not found");
    EXPECT_EQ(readFile(destination), "partial");
}

TEST_F(HttpDownloadTest, CompleteFileAnswers416AndStaysWhole)
{
    // The file already holds all 300000 bytes, so the resume asks from offset 300000 while the
    // last byte is at 299999. The server has nothing to send and answers 416, which is returned as
    // a status and not thrown.
    writeFile(destination, content);
    const auto response =
        client.download(HttpRequest{.url = server.url("/file")}, destination, HttpDownloadOptions{.resume = true});
    EXPECT_EQ(response.status, 416);
    EXPECT_TRUE(readFile(destination) == content);
}

TEST_F(HttpDownloadTest, CancelledMidwayKeepsThePartThenResumeCompletesIt)
{
    const auto resumeGate = std::make_shared<Gate>();
    server.route("GET", "/slow", [&](const HttpTestServer::RecordedRequest& request) {
        auto response = HttpTestServer::rangeResponse(request, content);
        // Only the first request, which finds no file and so gets a 200, is paused. The resume
        // gets a 206 and runs through, although the gate is never opened.
        if (response.status == 200) {
            response.pauseAfterBytes = 100000;
            response.resumeGate = resumeGate;
        }
        return response;
    });
    std::stop_source stop;
    std::promise<void> halfway;
    bool signalled = false;
    HttpDownloadOptions options{.resume = true}; // a resumable file keeps what arrived
    options.onProgress = [&](std::uint64_t written, std::optional<std::uint64_t>) {
        // The flag keeps the promise from being set twice, which would throw inside the progress
        // handler.
        if (written == 100000 && !signalled) {
            signalled = true;
            halfway.set_value();
        }
    };
    auto call = std::async(std::launch::async, [&] {
        client.download(HttpRequest{.url = server.url("/slow")}, destination, options, stop.get_token());
    });
    halfway.get_future().wait();
    stop.request_stop();
    // get() also waits for the download call to end, so the size checked next is final. The later
    // resume then needs only the 200000 bytes after it.
    EXPECT_THROW(call.get(), CancellationError);
    EXPECT_EQ(fs::file_size(destination), 100000u);

    const auto response =
        client.download(HttpRequest{.url = server.url("/slow")}, destination, HttpDownloadOptions{.resume = true});
    EXPECT_EQ(response.status, 206);
    EXPECT_TRUE(readFile(destination) == content);
}

// The transfer thread only writes what arrives: the flush to disk and the rename that puts the file
// in place wait for the file work, so no other transfer waits behind them.
TEST_F(HttpDownloadTest, AnAwaitedDownloadCompletesItsFileOnTheFileWork)
{
    // Nothing posted to either executor runs until the test runs it. Leaving `files` alone while
    // `caller` runs shows which part of the work waits for the file executor.
    ManualExecutor caller;
    ManualExecutor files;
    const auto handle =
        spawn(caller, client.fetchDownload(HttpRequest{.url = server.url("/file")}, destination, {}, files));
    caller.runUntil([&] { return files.pending() > 0 || handle.isDone(); });
    ASSERT_FALSE(handle.isDone()) << "the file is written and completed on the file work";
    EXPECT_FALSE(fs::exists(destination)) << "the body goes under its temporary name";

    // The predicate itself runs the file work, because the two executors feed each other: a
    // finished file step may post the next step to `caller`, and the other way round.
    caller.runUntil([&] {
        files.runUntilIdle();
        return handle.isDone();
    });
    EXPECT_EQ(handle.get().status, 200);
    EXPECT_TRUE(readFile(destination) == content);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no temporary file left";
}

TEST_F(HttpDownloadTest, ACancelledAwaitedDownloadKeepsWhatArrivedUnlessToldToDiscardIt)
{
    const struct {
        bool discard;
        std::uintmax_t keptBytes;
        const char* reason;
    } cases[] = {
        {false, 100000, "a resumable file keeps what arrived, as a cut transfer does"},
        {true, 0, "a caller that will not continue it leaves nothing behind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Each case starts without a file, so the kept size counts only bytes that arrived in this
        // pass.
        fs::remove(destination);
        const auto resumeGate = std::make_shared<Gate>();
        server.route("GET", "/slow", [&](const HttpTestServer::RecordedRequest& request) {
            auto response = HttpTestServer::rangeResponse(request, content);
            response.pauseAfterBytes = 100000;
            response.resumeGate = resumeGate;
            return response;
        });
        // A plain bool is enough, since the handler runs inside caller.runUntil() on this same
        // thread.
        bool halfway = false;
        HttpDownloadOptions options{.resume = true, .discardWhenAbandoned = c.discard};
        options.onProgress = [&](std::uint64_t written, std::optional<std::uint64_t>) { halfway = written == 100000; };
        ManualExecutor caller;
        const auto handle = spawn(caller, client.fetchDownload(HttpRequest{.url = server.url("/slow")}, destination,
                                                               options, ThreadPool::shared()));
        caller.runUntil([&] { return halfway; }); // progress comes on the caller's executor

        handle.cancel();
        caller.runUntil([&] { return handle.isDone(); });
        EXPECT_THROW(handle.get(), CancellationError);
        // A finished handle is not taken as proof that the transfer has let go of the file, so the
        // size is read only after this holds. The gate opens later still, which keeps the
        // remaining 200000 bytes from blurring the count.
        ASSERT_TRUE(testsupport::transfersEnded());
        EXPECT_EQ(fs::exists(destination) ? fs::file_size(destination) : 0, c.keptBytes);
        resumeGate->open();
    }
}

TEST_F(HttpDownloadTest, AContinuationCutShortKeepsTheBytesThatArrivedForTheNextOne)
{
    constexpr std::size_t start = 100000;
    constexpr std::size_t arrived = 50000;
    server.route("GET", "/drop", [&](const HttpTestServer::RecordedRequest& request) {
        auto response = HttpTestServer::rangeResponse(request, content);
        // The cut is made in the continuation's own body, so at most bytes 100000 to 149999 reach
        // the file.
        response.dropAfterBytes = arrived;
        return response;
    });
    writeFile(destination, content.substr(0, start));
    EXPECT_THROW(
        client.download(HttpRequest{.url = server.url("/drop")}, destination, HttpDownloadOptions{.resume = true}),
        HttpError);
    const auto kept = readFile(destination);
    // The exact size is left open, as a cut may lose bytes still in flight; anything above 100000
    // shows progress was kept. The next request is therefore checked against the size actually
    // found.
    EXPECT_GT(kept.size(), start) << "what the continuation brought stays";
    EXPECT_TRUE(kept == content.substr(0, kept.size())) << "each byte at its offset";

    client.download(HttpRequest{.url = server.url("/file")}, destination, HttpDownloadOptions{.resume = true});
    EXPECT_EQ(server.requests().back().headers.value("Range"), "bytes=" + std::to_string(kept.size()) + "-");
    EXPECT_TRUE(readFile(destination) == content);
}

TEST_F(HttpDownloadTest, AFullDiskStopsTheTransferBeforeItsReserveAndKeepsWhatCanResume)
{
    constexpr std::uint64_t keepFree = 50000;
    server.route("GET", "/unannounced", Response{.body = "x", .floodBytes = content.size()});
    // Worked out with the reserve of 50000: the first row would leave 300000 - 300000 = 0 free and
    // is refused, the second stops at 200000 - 50000 = 150000, and the third leaves 400000 -
    // 300000 = 100000 and fits.
    const struct {
        const char* path;
        std::uint64_t disk; // bytes free before the transfer
        std::uint64_t kept; // bytes in the file afterwards
        const char* reason;
    } cases[] = {
        {"/file", 300000, 0, "an announced length past the free space is refused before its first byte"},
        {"/unannounced", 200000, 150000, "a body without a length stops at the reserve with its bytes kept"},
        {"/file", 400000, 300000, "a body that fits above the reserve is written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        fs::remove(destination);
        // A small disk: what the file holds is gone from what was free.
        HttpDownloadOptions options{.resume = true, .keepFree = keepFree};
        options.freeSpace = [&](const fs::path& where) -> std::optional<std::uint64_t> {
            // The question is about the folder that holds the file, since the file itself may not
            // exist yet.
            EXPECT_EQ(where, folder);
            return c.disk - (fs::exists(destination) ? fs::file_size(destination) : 0);
        };
        try {
            client.download(HttpRequest{.url = server.url(c.path)}, destination, options);
            // Reached only when no error was thrown. The first two rows keep 0 and 150000 bytes,
            // so their success fails here; only the third expects the full 300000.
            EXPECT_EQ(c.kept, content.size()) << "only a body that fits may succeed";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.code(), HttpError::Code::cannotWriteToFile) << error.what();
            EXPECT_NE(error.detail().find("not enough space"), std::string::npos) << error.what();
        }
        const auto kept = fs::exists(destination) ? fs::file_size(destination) : 0;
        EXPECT_LE(kept, c.disk - keepFree) << "the reserve is never touched";
        EXPECT_LE(kept, c.kept);
        // Writing goes in blocks, so the transfer may stop up to 65536 bytes short of the limit:
        // in the second row anything from 84464 to 150000 bytes passes.
        EXPECT_GE(kept + 65536, c.kept) << "written up to the reserve, less one block at most";
    }
}

// A download's slow parts, each held on a gate: its writes (the file work busy), its free-space
// check and the caller's progress handler. A request beside it is answered meanwhile, progress
// comes on the caller's executor only, and the download completes once the gate opens.
TEST_F(HttpDownloadTest, ASlowDiskOrProgressHandlerHoldsNoOtherTransfer)
{
    using namespace std::chrono_literals;
    enum class Held { writes, freeSpace, progress };
    const struct {
        Held held;
        const char* reason;
    } cases[] = {
        {Held::writes, "writes behind a busy disk: the body waits for them, pausing its transfer when it must"},
        {Held::freeSpace, "the free-space check of a slow file system"},
        {Held::progress, "a progress handler that takes its time"},
    };
    const std::string big = patterned(12 * 1024 * 1024); // more than may wait for the disk
    server.route("GET", "/big", Response{.body = big});
    server.route("GET", "/x", Response{.body = "answer"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        fs::remove(destination);
        // Declared before the executors and so destroyed after them, as their threads may still be
        // using the gate through holdAt().
        Gate gate;
        std::promise<void> reached;
        std::once_flag once;
        // Blocks only at the place this case holds. The free-space check and the progress handler
        // can come here many times, so call_once guards the promise, which may be set just once;
        // calls after the gate has opened pass through.
        const auto holdAt = [&](Held where) {
            if (where == c.held) {
                std::call_once(once, [&] { reached.set_value(); });
                gate.wait();
            }
        };
        SerialExecutor caller; // the task's executor: a thread of its own, which a held handler blocks
        std::promise<std::thread::id> callerThread;
        // A task posted to the executor reports the id of its thread, against which every progress
        // call is compared below.
        caller.post([&] { callerThread.set_value(std::this_thread::get_id()); });
        const auto callerId = callerThread.get_future().get();
        std::atomic<bool> progressElsewhere = false;
        HttpDownloadOptions options{.keepFree = 1};
        options.freeSpace = [&](const fs::path&) -> std::optional<std::uint64_t> {
            holdAt(Held::freeSpace);
            // 2^40 bytes is far more than the 12 MiB body needs, so the space check can delay this
            // download but not refuse it.
            return std::uint64_t{1} << 40;
        };
        options.onProgress = [&](std::uint64_t, std::optional<std::uint64_t>) {
            // Once true it stays true, so a single call on another thread is remembered whatever
            // the later calls do.
            progressElsewhere = progressElsewhere || std::this_thread::get_id() != callerId;
            holdAt(Held::progress);
        };
        // With one thread, and this task posted before the download starts, all the download's
        // file work queues behind the held task. In the other two cases the task returns at once.
        ThreadPool fileWork(1);
        fileWork.post([&] { holdAt(Held::writes); });
        const auto handle =
            spawn(caller, client.fetchDownload(HttpRequest{.url = server.url("/big")}, destination, options, fileWork));
        // The second request must not start before the chosen part is really held, or it could be
        // answered without proving anything.
        ASSERT_EQ(reached.get_future().wait_for(30s), std::future_status::ready);

        auto answered = std::async(std::launch::async, [&] { return client.send(HttpRequest{.url = server.url("/x")}); });
        // This check does not end the test when it fails, so the gate is still opened and the held
        // download can finish.
        EXPECT_EQ(answered.wait_for(30s), std::future_status::ready) << "the transfer thread waits for no disk or handler";
        gate.open();
        EXPECT_EQ(answered.get().body, "answer");
        EXPECT_EQ(handle.get().status, 200);
        EXPECT_TRUE(readFile(destination) == big);
        EXPECT_FALSE(progressElsewhere) << "progress runs on the caller's executor";
    }
}

TEST_F(HttpDownloadTest, EmptyBodyLeavesAnEmptyFile)
{
    server.route("GET", "/empty", Response{.body = ""});
    // No body bytes arrive to trigger a write, yet the file must still be replaced: the old three
    // bytes go and a file of length 0 remains.
    writeFile(destination, "old");
    const auto response =
        client.download(HttpRequest{.url = server.url("/empty")}, destination, HttpDownloadOptions{.resume = false});
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(fs::exists(destination));
    EXPECT_EQ(fs::file_size(destination), 0u);
}

TEST_F(HttpDownloadTest, UnwritableDestinationIsAFileError)
{
    // A download that does not throw yields `unknown`, so an unexpected success fails the
    // comparison as well. The missing parent folder is not created by the client; it is reported
    // as a file error.
    const auto code = [&] {
        try {
            client.download(HttpRequest{.url = server.url("/file")}, folder / "no-such-dir" / "f.bin");
        } catch (const HttpError& error) {
            return error.code();
        }
        return HttpError::Code::unknown;
    }();
    EXPECT_EQ(code, HttpError::Code::cannotWriteToFile);
}

} // namespace
} // namespace platform
