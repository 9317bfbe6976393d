/*
 * Runs whole model downloads against a local HTTP server and checks what ends up in the temporary
 * folder, at the destination and in the server's request log. The fixture scripts the answers by
 * request number, and run carries a download to its end on a manual executor and clock, so pauses
 * cost no real time. A body is collected in a part file, checked against the expected digest and
 * renamed onto the destination. Tests about cancelling, a busy pool or being offline spawn the
 * download themselves, because they must act while it is under way.
 */
#include "TarnwellCore/ModelDownload/ModelDownloadService.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "../Sync/CloudTestSupport.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Foundation/Text.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Platform/Net/FakeNetworkPathSource.hpp"
#include "TestSupport/DiskSyncRecorder.hpp"
#include "TestSupport/HeldPool.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TestSupport/PrivateEntries.hpp"
#include "TestSupport/ScopedUmask.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TestSupport/Sha256Of.hpp"
#include "TestSupport/TestFiles.hpp"
#include "TestSupport/TransfersEnded.hpp"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Response = platform::HttpTestServer::Response;
using Recorded = platform::HttpTestServer::RecordedRequest;
using State = ModelDownloadState;

constexpr const char* modelPath = "/v1/models/model.gguf";

using testsupport::readFile;
using testsupport::sha256Of;
using testsupport::writeFile;

class ModelDownloadServiceTest : public ::testing::Test {
protected:
    ModelDownloadServiceTest() : content(makeContent()) { fs::create_directories(temporary.path()); }

    static std::string makeContent()
    {
        std::string bytes(300'000, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // The pattern repeats every 251 bytes, starting 0, 138, 25. The cut used below, at
            // byte 100,000, does not fall on a repeat: the byte there is 20, not 0. A resume that
            // appended the file from its beginning would therefore change the content and fail the
            // digest.
            bytes[i] = static_cast<char>((i * 7919) % 251);
        }
        return bytes;
    }

    // The service is given a pointer to the fixture's network monitor, so it must not outlive the
    // test. Services made in one test share the server, the destination and the temporary folder.
    ModelDownloadService makeService(std::string expected, platform::HttpSessionConfiguration session = {})
    {
        return ModelDownloadService({.remoteURL = *platform::Url::parse(server.url(modelPath)),
                                     .destinationURL = destination,
                                     .expectedSHA256 = std::move(expected)},
                                    platform::ThreadPool::shared(),
                                    {.session = session, .temporaryDirectory = temporary.path(), .network = &network});
    }

    void serve(std::function<Response(const Recorded&, std::size_t index)> handler)
    {
        server.route("GET", modelPath, [this, handler](const Recorded& request) {
            // The index counts requests over the whole test, not per service: a second service
            // carries on where the first one stopped.
            const std::size_t index = served++;
            return handler(request, index);
        });
    }

    // Runs the download to its end; each pause between attempts is waited out on the manual clock
    // after checking that it lasts exactly the retry pause.
    State run(ModelDownloadService& service, int maxAttempts, ModelDownloadService::ProgressHandler progress = {})
    {
        auto handle = platform::spawn(executor, service.ensureDownloaded(maxAttempts, std::move(progress)), clock);
        for (;;) {
            // A pending timer is taken to mean a pause between attempts. Waiting for a connection
            // also sets a timer on this clock, so the offline tests move the clock themselves and
            // do not use this helper.
            executor.runUntil([&] { return handle.isDone() || clock.pendingTimers() > 0; });
            if (handle.isDone()) {
                return handle.get();
            }
            ++pauses;
            const auto requestsBefore = server.requests().size();
            // One millisecond short of the pause the timer must still be pending and no request
            // may have been sent. The last millisecond then lets the next attempt start.
            clock.advance(ModelDownloadService::retryPause - 1ms);
            EXPECT_EQ(clock.pendingTimers(), 1u) << "still pausing";
            EXPECT_EQ(server.requests().size(), requestsBefore);
            clock.advance(1ms);
        }
    }

    std::vector<fs::path> temporaryFiles() const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(temporary.path())) {
            files.push_back(entry.path());
        }
        return files;
    }

    // Lists the Range header of each request in order, with a dash for a request that asked for
    // the whole file.
    std::vector<std::string> ranges() const
    {
        std::vector<std::string> seen;
        for (const auto& request : server.requests()) {
            seen.push_back(request.headers.value("Range").value_or("-"));
        }
        return seen;
    }

    const std::string content;
    platform::TemporaryDirectory root{"model-download"};
    platform::TemporaryDirectory temporary{"model-download-tmp"};
    // The parent folders do not exist at first, so a successful download also shows that they get
    // created.
    fs::path destination = root / "Tarnwell" / "Models" / "model.gguf";
    platform::ManualExecutor executor;
    platform::ManualClock clock;
    platform::HttpTestServer server;
    std::atomic<std::size_t> served = 0;
    // Adds up over all calls to run within one test.
    int pauses = 0;
    platform::NotificationCenter center;
    // Points at the source that the network monitor owns. It must stay declared before network:
    // the lambda that initialises network sets it, and a later declaration would reset it to null.
    platform::FakeNetworkPathSource* path = nullptr;
    NetworkMonitor network{[this] {
                               auto fake = std::make_unique<platform::FakeNetworkPathSource>();
                               path = fake.get();
                               return fake;
                           }(),
                           center};
};

TEST_F(ModelDownloadServiceTest, DownloadsVerifiesAnUpperCaseDigestAndInstalls)
{
    serve([this](const Recorded& request, std::size_t) {
        return platform::HttpTestServer::rangeResponse(request, content);
    });
    auto service = makeService(platform::Text::uppercased(sha256Of(content)));
    // Guards the fractions in case progress is reported from a thread other than the test's.
    std::mutex mutex;
    std::vector<double> fractions;

    const auto state = run(service, 0, [&](double fraction) {
        const std::lock_guard guard(mutex);
        fractions.push_back(fraction);
    });

    EXPECT_EQ(state, State::done());
    EXPECT_EQ(server.requests().size(), 1u) << "0 attempts behave as 1";
    EXPECT_EQ(server.requests().at(0).headers.value("Authorization"), std::nullopt) << "a plain GET";
    EXPECT_EQ(readFile(destination), content);
    EXPECT_TRUE(service.isInstalled());
    EXPECT_TRUE(temporaryFiles().empty()) << "nothing left in the temporary folder";
    EXPECT_TRUE(fs::exists(destination.parent_path() / "CACHEDIR.TAG")) << "the models folder is kept out of backups";
    ASSERT_FALSE(fractions.empty());
    // Equal neighbours pass this check, so progress may repeat a value but may not go back.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_GT(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);
}

TEST_F(ModelDownloadServiceTest, TheFileIsOnDiskBeforeTheRenameThatInstallsIt)
{
    serve([this](const Recorded& request, std::size_t) {
        return platform::HttpTestServer::rangeResponse(request, content);
    });
    auto service = makeService(sha256Of(content));
    // Two flushes matter here. The bytes must reach the disk before the rename, because a
    // non-empty file at the destination is later accepted without a digest check, so a crash could
    // otherwise leave a damaged model in use. Flushing the parent folder afterwards makes the
    // rename itself last.
    const testsupport::DiskSyncRecorder disk;
    ASSERT_EQ(run(service, 1), State::done());

    const auto rename = disk.renameOnto(destination);
    ASSERT_TRUE(rename) << "installed by a rename";
    EXPECT_TRUE(disk.flushedBefore(rename->path, destination)) << "the file's bytes";
    EXPECT_TRUE(disk.flushedAfter(destination.parent_path(), destination)) << "the rename";
}

TEST_F(ModelDownloadServiceTest, AnInstalledFileIsTrustedWithoutAnyRequest)
{
    struct Case {
        std::function<void()> prepare;
        bool installed;
        const char* reason;
    };
    const Case cases[] = {
        {[] {}, false, "nothing there"},
        {[this] { writeFile(destination, ""); }, false, "an empty file"},
        {[this] { fs::create_directories(destination); }, false, "a folder of that name"},
        {[this] { writeFile(destination, "not the model"); }, true, "any non-empty file, digest unchecked"},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left behind, which may be a file or a folder of the same
        // name.
        fs::remove_all(root / "Tarnwell");
        fs::create_directories(destination.parent_path());
        c.prepare();
        EXPECT_EQ(makeService(sha256Of(content)).isInstalled(), c.installed) << c.reason;
    }
    // The destination still holds the text from the last case. The download reports success
    // without a request and leaves that text alone, although it does not match the digest.
    auto service = makeService(sha256Of(content));
    EXPECT_EQ(run(service, 3), State::done());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(readFile(destination), "not the model");
}

TEST_F(ModelDownloadServiceTest, ACorruptFileIsRetriedFromScratchWithoutPausesAndNeverInstalled)
{
    std::string corrupt = content;
    // Flipping bits in one byte keeps the length at 300,000, so only the digest can reveal the
    // damage.
    corrupt[1000] ^= 0x5A;
    serve([&](const Recorded& request, std::size_t) {
        return platform::HttpTestServer::rangeResponse(request, corrupt);
    });
    auto service = makeService(sha256Of(content));

    EXPECT_EQ(run(service, 3), State::failed("checksum mismatch"));
    EXPECT_EQ(server.requests().size(), 3u) << "exactly maxAttempts transfers";
    EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "-", "-"})) << "each from the beginning";
    EXPECT_EQ(pauses, 0) << "no pause after a mismatch";
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(ModelDownloadServiceTest, ACutTransferResumesAfterAPauseAndAMismatchDropsThePart)
{
    std::string corruptTail = content;
    // The damaged byte is at 299,990, well past the cut at 100,000. The kept part is therefore
    // sound, and the damage arrives only with the resumed transfer.
    corruptTail[content.size() - 10] ^= 0x5A;
    serve([&](const Recorded& request, std::size_t index) {
        if (index == 0) {
            auto cut = platform::HttpTestServer::rangeResponse(request, content);
            cut.dropAfterBytes = 100'000;
            return cut;
        }
        // The resumed transfer brings a corrupt tail; the next one starts over and is sound.
        return platform::HttpTestServer::rangeResponse(request, index == 1 ? corruptTail : content);
    });
    auto service = makeService(sha256Of(content));

    // All three attempts are used: the first is cut, the second resumes and fails the digest, the
    // third fetches everything again. Keeping the part after the mismatch would make the third
    // attempt build on bad bytes.
    EXPECT_EQ(run(service, 3), State::done());
    EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "bytes=100000-", "-"}))
        << "continued from the kept bytes, then from scratch after the mismatch";
    EXPECT_EQ(pauses, 1) << "a pause after the cut, none after the mismatch";
    EXPECT_EQ(readFile(destination), content);
    EXPECT_EQ(service.resumeData(), std::nullopt);
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(ModelDownloadServiceTest, ACutTransferKeepsItsBytesInAUuidPartForTheNextCall)
{
    serve([&](const Recorded& request, std::size_t) {
        auto cut = platform::HttpTestServer::rangeResponse(request, content);
        cut.dropAfterBytes = 100'000;
        return cut;
    });
    auto service = makeService(sha256Of(content));

    // With a single attempt there is no retry to use up the part, so it can be inspected after the
    // call.
    const auto state = run(service, 1);
    EXPECT_EQ(state.kind, State::Case::failed);
    EXPECT_FALSE(state.failure.empty());
    ASSERT_TRUE(service.resumeData().has_value());
    const auto part = *service.resumeData();
    EXPECT_EQ(part.parent_path(), temporary.path());
    EXPECT_EQ(part.extension(), ".part");
    EXPECT_TRUE(platform::Uuid::isValid(part.stem().string())) << part;
    // The stem equals its own upper-case form, so the UUID in the name is written in capitals.
    EXPECT_EQ(part.stem().string(), platform::Text::uppercased(part.stem().string()));
    EXPECT_EQ(fs::file_size(part), 100'000u) << "the bytes that arrived are kept";
    EXPECT_FALSE(fs::exists(destination));
}

// The model is its owner's only whatever the umask: the part a cut transfer keeps, and the file the
// next call completes and installs.
TEST_F(ModelDownloadServiceTest, ThePartAndTheInstalledModelAreTheOwnersOnlyUnderAnOpenUmask)
{
    // A mask of 000 removes no permission bits, so private files can only result from modes that
    // the service sets itself.
    const testsupport::ScopedUmask open(000);
    serve([&](const Recorded& request, std::size_t index) {
        auto response = platform::HttpTestServer::rangeResponse(request, content);
        if (index == 0) {
            response.dropAfterBytes = 100'000;
        }
        return response;
    });
    auto service = makeService(sha256Of(content));

    ASSERT_EQ(run(service, 1).kind, State::Case::failed);
    ASSERT_TRUE(service.resumeData().has_value());
    EXPECT_EQ(testsupport::entriesNotPrivate(*service.resumeData()), std::vector<std::string>{});

    // The same service is called again, so the part it kept is completed and renamed into place.
    // The rename keeps the file's mode, which is why the part has to be private from the start.
    ASSERT_EQ(run(service, 1), State::done());
    EXPECT_EQ(testsupport::entriesNotPrivate(destination), std::vector<std::string>{});
}

TEST_F(ModelDownloadServiceTest, AFullDiskStopsTheDownloadAboveItsReserveAndKeepsWhatCanResume)
{
    constexpr std::uint64_t room = 120'000; // free above the reserve before the download
    const struct {
        bool announced;
        bool keepsPart;
        const char* reason;
    } cases[] = {
        {true, false, "a length past the free space is refused before the first byte"},
        {false, true, "a body without a length stops at the reserve, its bytes kept to resume"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Both bodies total about 300,000 bytes against 120,000 of room. The first comes with its
        // length and can be refused at once; the second gives none, so the shortage is noticed
        // only while the bytes arrive.
        server.route("GET", modelPath,
                     c.announced ? Response{.body = content} : Response{.body = "m", .floodBytes = content.size()});
        // Adds up the regular files below both folders, so bytes count whether they sit in a part
        // or at the destination.
        const auto used = [this] {
            std::uint64_t bytes = 0;
            for (const auto* folder : {&temporary, &root}) {
                for (const auto& entry : fs::recursive_directory_iterator(folder->path())) {
                    bytes += entry.is_regular_file() ? entry.file_size() : 0;
                }
            }
            return bytes;
        };
        const auto before = used();
        // Built by hand because makeService has no way to pass a free-space function.
        ModelDownloadService service({.remoteURL = *platform::Url::parse(server.url(modelPath)),
                                      .destinationURL = destination,
                                      .expectedSHA256 = sha256Of(content)},
                                     platform::ThreadPool::shared(),
                                     {.temporaryDirectory = temporary.path(),
                                      .network = &network,
                                      .freeSpace = [&](const fs::path&) -> std::optional<std::uint64_t> {
                                          // Imitates a disk that fills up as the download writes.
                                          // With 50,000 bytes written since the start, for
                                          // example, it reports the reserve plus 70,000.
                                          return platform::Paths::reservedFreeBytes + room - (used() - before);
                                      }});

        const auto state = run(service, 1);
        EXPECT_EQ(state.kind, State::Case::failed);
        EXPECT_NE(state.failure.find("not enough space"), std::string::npos) << state.failure;
        EXPECT_LE(used() - before, room) << "the reserve is never touched";
        EXPECT_EQ(service.resumeData().has_value(), c.keepsPart);
        EXPECT_FALSE(fs::exists(destination));
        // Removes the part a case may have kept, so that no case finds files of another.
        for (const auto& file : temporaryFiles()) {
            fs::remove(file);
        }
    }
}

TEST_F(ModelDownloadServiceTest, ServerErrorsAreRetriedAfterPausesAndReportedWithTheirStatus)
{
    serve([&](const Recorded& request, std::size_t index) {
        // The failing service uses up requests 0 and 1 with its two attempts. The recovering one
        // begins at request 2 and succeeds on its first attempt.
        return index < 2 ? Response{.status = 500, .body = "down"}
                         : platform::HttpTestServer::rangeResponse(request, content);
    });
    auto failing = makeService(sha256Of(content));
    EXPECT_EQ(run(failing, 2), State::failed("HTTP 500"));
    EXPECT_EQ(pauses, 1) << "one pause between the two attempts";
    EXPECT_FALSE(fs::exists(destination));

    auto recovering = makeService(sha256Of(content));
    EXPECT_EQ(run(recovering, 2), State::done()) << "the third request overall succeeds";
    EXPECT_EQ(readFile(destination), content);
}

TEST_F(ModelDownloadServiceTest, AnInstallFailureIsRetriedAndLeavesNoPart)
{
    serve([&](const Recorded& request, std::size_t) {
        return platform::HttpTestServer::rangeResponse(request, content);
    });
    fs::create_directories(destination / "occupied"); // a non-empty folder cannot be replaced
    // A folder at the destination does not count as installed, so the download goes ahead and
    // fails only at the final rename.
    auto service = makeService(sha256Of(content));

    const auto state = run(service, 2);
    EXPECT_EQ(state.kind, State::Case::failed);
    EXPECT_NE(state.failure.find("model.gguf"), std::string::npos) << state.failure;
    EXPECT_EQ(server.requests().size(), 2u);
    // A failed install is followed by the usual pause, unlike a digest mismatch, which is retried
    // at once.
    EXPECT_EQ(pauses, 1);
    EXPECT_TRUE(temporaryFiles().empty()) << "the verified part is removed after a failed install";
    EXPECT_TRUE(fs::is_directory(destination));
}

TEST_F(ModelDownloadServiceTest, CancellationEndsTheTransferAndInstallsNothing)
{
    const auto gate = std::make_shared<platform::HttpTestServer::Gate>(); // opened by the server's teardown
    serve([&](const Recorded& request, std::size_t index) {
        auto response = platform::HttpTestServer::rangeResponse(request, content);
        if (index == 0) {
            // The server stops after 50,000 of 300,000 bytes until the gate opens, so the transfer
            // is certain to be unfinished when it is cancelled.
            response.pauseAfterBytes = 50'000;
            response.resumeGate = gate;
        }
        return response;
    });
    auto service = makeService(sha256Of(content));
    std::atomic<bool> underWay = false;
    auto handle = platform::spawn(executor,
                                  service.ensureDownloaded(3,
                                                           [&](double) {
                                                               // Only the first progress call posts. The empty task
                                                               // gives the executor something to run, so that
                                                               // runUntil looks at its condition again; setting the
                                                               // flag alone would not wake it.
                                                               if (!underWay.exchange(true)) {
                                                                   executor.post([] {});
                                                               }
                                                           }),
                                  clock);
    executor.runUntil([&] { return underWay.load(); });
    handle.cancel();
    executor.runUntil([&] { return handle.isDone(); });

    EXPECT_THROW(handle.get(), platform::CancellationError);
    EXPECT_FALSE(fs::exists(destination)) << "nothing half-written is installed";
    EXPECT_EQ(service.resumeData(), std::nullopt);
    // The handle is done as soon as the cancellation is delivered, while the transfer may still be
    // winding down. The folder can be checked only after the transfer has ended, since that is
    // when the part is removed.
    ASSERT_TRUE(testsupport::transfersEnded());
    EXPECT_TRUE(temporaryFiles().empty()) << "the abandoned transfer removes its part once it ends";

    // This is request 1, which the server answers without stopping. The missing Range header shows
    // that nothing of the cancelled transfer is reused.
    EXPECT_EQ(run(service, 1), State::done()) << "a later call starts afresh";
    EXPECT_EQ(server.requests().at(1).headers.value("Range"), std::nullopt);
    EXPECT_EQ(readFile(destination), content);
}

// Every thread of the blocking pool busy with other work holds back only the file's completion:
// the transfer itself waits on no thread of it.
TEST_F(ModelDownloadServiceTest, TheTransferRunsWhileTheBlockingPoolIsBusy)
{
    serve([this](const Recorded& request, std::size_t) {
        return platform::HttpTestServer::rangeResponse(request, content);
    });
    auto service = makeService(sha256Of(content));
    // Declared outside the block because the download finishes only after the held pool is
    // released at the block's end.
    std::optional<platform::TaskHandle<State>> handle;
    {
        const testsupport::HeldPool held(platform::ThreadPool::shared());
        handle = platform::spawn(executor, service.ensureDownloaded(1), clock);
        executor.runUntilIdle();
        // Waits on the server, not on the executor. If sending the request needed a pool thread,
        // it would never arrive while the pool is held.
        server.waitForRequests(1); // no pool thread is needed to send it and wait for the answer
        EXPECT_FALSE(fs::exists(destination)) << "the file is written on the pool: nothing is installed meanwhile";
    }
    executor.runUntil([&] { return handle->isDone(); });
    EXPECT_EQ(handle->get(), State::done());
    EXPECT_EQ(readFile(destination), content);
}

TEST_F(ModelDownloadServiceTest, AnOfflineStartWaitsForTheConnectionInsteadOfFailing)
{
    serve([this](const Recorded& request, std::size_t) {
        return platform::HttpTestServer::rangeResponse(request, content);
    });
    auto service = makeService(sha256Of(content));
    // Reported before the download starts, so the first attempt finds no connection and has to
    // wait.
    path->deliver(false);
    int waitingCalls = 0;
    // The second argument is the progress handler, left empty here; the third is called when an
    // attempt begins to wait for a connection.
    auto handle = platform::spawn(executor, service.ensureDownloaded(1, {}, [&] { ++waitingCalls; }), clock);

    executor.runUntilIdle();
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(waitingCalls, 1) << "told once that the transfer waits";
    EXPECT_FALSE(handle.isDone()) << "an hour offline is not a failure";
    EXPECT_TRUE(server.requests().empty()) << "nothing is sent while offline";

    path->deliver(false);
    executor.runUntilIdle();
    EXPECT_FALSE(handle.isDone()) << "an offline report again changes nothing";

    // Coming online releases the waiting attempt itself. With only one attempt allowed, success
    // proves that the wait did not use it up.
    path->deliver(true);
    executor.runUntil([&] { return handle.isDone(); });
    EXPECT_EQ(handle.get(), State::done());
    EXPECT_EQ(server.requests().size(), 1u) << "the single attempt was spent on the real transfer";
    EXPECT_EQ(waitingCalls, 1);
    EXPECT_EQ(readFile(destination), content);
}

TEST_F(ModelDownloadServiceTest, AWaitLongerThanTheResourceTimeOutFailsThatAttemptAndTheNextOneWaitsAgain)
{
    serve([this](const Recorded& request, std::size_t) {
        return platform::HttpTestServer::rangeResponse(request, content);
    });
    // The short resource time-out bounds the wait as well. The first attempt fails at ten minutes,
    // the second starts one retry pause later and fails after another ten.
    auto service = makeService(sha256Of(content), {.resourceTimeout = std::chrono::minutes(10)});
    path->deliver(false);
    int waitingCalls = 0;
    auto handle = platform::spawn(executor, service.ensureDownloaded(2, {}, [&] { ++waitingCalls; }), clock);
    executor.runUntilIdle();

    // Stops one millisecond before the limit, where the first attempt must not have given up yet.
    clock.advance(std::chrono::minutes(10) - 1ms);
    EXPECT_EQ(waitingCalls, 1) << "the first attempt still waits";
    clock.advance(1ms);
    clock.advance(ModelDownloadService::retryPause);
    EXPECT_EQ(waitingCalls, 2) << "after the usual pause the second attempt waits in its turn";

    clock.advance(std::chrono::minutes(10));
    executor.runUntil([&] { return handle.isDone(); });
    const auto state = handle.get();
    EXPECT_EQ(state.kind, State::Case::failed);
    EXPECT_NE(state.failure.find("timed out"), std::string::npos) << state.failure;
    // Both attempts were spent waiting offline, so the failure is reported without a single
    // request having been sent.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(ModelDownloadServiceTest, CancellingAWaitForTheConnectionSendsNothing)
{
    serve([this](const Recorded& request, std::size_t) {
        return platform::HttpTestServer::rangeResponse(request, content);
    });
    auto service = makeService(sha256Of(content));
    path->deliver(false);
    auto handle = platform::spawn(executor, service.ensureDownloaded(3), clock);
    executor.runUntilIdle();

    handle.cancel();
    executor.runUntil([&] { return handle.isDone(); });
    EXPECT_THROW(handle.get(), platform::CancellationError);
    // The connection returns only after the cancellation. A waiter still registered with the
    // network monitor would now start its transfer.
    path->deliver(true);
    executor.runUntilIdle();
    EXPECT_TRUE(server.requests().empty()) << "the cancelled wait does not start a transfer once online";
    // Cancelling must also drop the timer that limits the wait.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ModelDownloadServiceConfigTests, TheQwenFileComesFromTheServiceIntoTheModelsFolder)
{
    const auto env = platform::Env::fromMap({{"TARNWELL_DATA_ROOT", "/data/root"}});
    // The base URL has a path of its own, which is kept: /base is followed by /v1/models and is
    // not replaced by it. The destination comes from the environment map passed in, so the
    // machine's real settings play no part.
    const auto config = ModelDownloadService::qwenConfig(*platform::Url::parse("https://service.example/base"), env);
    EXPECT_EQ(config.remoteURL.string(), "https://service.example/base/v1/models/qwen2.5-0.5b-instruct-q4_k_m.gguf");
    EXPECT_EQ(config.destinationURL, fs::path("/data/root/Tarnwell/Models/qwen2.5-0.5b-instruct-q4_k_m.gguf"));
    EXPECT_EQ(config.expectedSHA256, "74a4da8c9fdbcd15bd1f6d01d621410d31c6fc00986f5eb687824e7b93d7a9db");
}

TEST(ModelDownloadServiceConfigTests, DigestCheckReadsLargeFilesAndRefusesUnreadableOnes)
{
    platform::TemporaryDirectory folder("digest-check");
    // The second chunk holds only 123 bytes. The digest must carry its state across the boundary
    // and count just the bytes actually read.
    const std::string large(ModelDownloadService::digestChunkBytes + 123, 'q'); // crosses a chunk boundary
    writeFile(folder / "large", large);
    const auto digest = sha256Of(large);
    EXPECT_TRUE(ModelDownloadService::verifySHA256(folder / "large", digest));
    // The expected digest is compared without regard to case, so a digest written in capitals
    // matches as well.
    EXPECT_TRUE(ModelDownloadService::verifySHA256(folder / "large", platform::Text::uppercased(digest)));
    EXPECT_FALSE(ModelDownloadService::verifySHA256(folder / "large", sha256Of("other")));
    EXPECT_FALSE(ModelDownloadService::verifySHA256(folder / "missing", digest)) << "an unreadable file is a mismatch";
}

} // namespace
} // namespace tarnwell
