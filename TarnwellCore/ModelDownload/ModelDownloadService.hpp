#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Env.hpp"
#include "Platform/Net/HttpClient.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellCore/ModelDownload/ModelDownloadConfig.hpp"
#include "TarnwellCore/ModelDownload/ModelDownloadState.hpp"
#include "TarnwellCore/Sync/NetworkMonitor.hpp"

namespace tarnwell {

// Downloads one model file from the service, continues an interrupted transfer, checks the
// file's SHA-256 and only then installs it at its destination: a file under the destination name
// is never half-written. A transfer writes "<UUID>.part" in the temporary folder; the part of a
// cut transfer is kept (the resume data) and continued by the next attempt, and dropped once a
// complete file proves corrupt, so a corrupt part is never resumed. A transfer that would start
// while the network monitor reports the machine offline waits for it to come online instead of
// failing, for at most the session's resource time-out.
//
// Neither the transfer nor the install leaves less than platform::Paths::reservedFreeBytes free: a
// file announced larger than the space above that is refused before its first byte, and a
// transfer that reaches it stops (its part kept to continue). The installed file is flushed to
// disk before the rename that puts it in place, and the rename after it.
//
// One ensureDownloaded at a time per instance. Nothing is logged.
class ModelDownloadService {
public:
    using Config = ModelDownloadConfig;
    using ProgressHandler = std::function<void(double fraction)>;
    using ConnectivityWaitHandler = std::function<void()>;

    static constexpr std::string_view qwenFilename = "qwen2.5-0.5b-instruct-q4_k_m.gguf";
    static constexpr std::string_view qwenExpectedSHA256 =
        "74a4da8c9fdbcd15bd1f6d01d621410d31c6fc00986f5eb687824e7b93d7a9db";
    static constexpr std::string_view modelsFolder = "Tarnwell/Models";
    static constexpr std::string_view modelsPath = "v1/models";
    static constexpr std::string_view partSuffix = ".part";
    static constexpr std::string_view checksumMismatch = "checksum mismatch";
    // The pause before another attempt after a transfer or install failure (none after a mismatch).
    static constexpr std::chrono::seconds retryPause{2};
    static constexpr std::size_t digestChunkBytes = 4 * 1024 * 1024;

    // "Tarnwell/Models" in the application's data folder.
    static std::filesystem::path modelsDirectory(const platform::Env& env = platform::Env::process());
    static std::filesystem::path destinationURL(std::string_view filename,
                                                const platform::Env& env = platform::Env::process());
    // GET <service>/v1/models/<qwenFilename> into the models folder, checked against qwenExpectedSHA256.
    static Config qwenConfig(const platform::Url& workerBaseURL, const platform::Env& env = platform::Env::process());

    struct Options {
        platform::HttpSessionConfiguration session{};
        std::filesystem::path temporaryDirectory; // the system's temporary folder when empty
        const NetworkMonitor* network = nullptr;  // NetworkMonitor::shared() when null
        // Where free disk space is asked; the file system's count when empty (tests give a small disk).
        platform::HttpDownloadOptions::FreeSpace freeSpace;
    };

    // No thread waits on a transfer; the complete file is flushed to disk on `blockingPool`, which
    // must outlive every call.
    ModelDownloadService(Config config, platform::Executor& blockingPool);
    ModelDownloadService(Config config, platform::Executor& blockingPool, Options options);

    // True when a non-empty regular file is at the destination; the digest is not checked here.
    bool isInstalled() const;

    // done at once when installed (no request, no handler called). Otherwise up to
    // max(maxAttempts, 1) attempts: a failed transfer or install waits retryPause on the task's
    // clock before the next one, a checksum mismatch starts the next one at once. A transfer due
    // while offline first calls `onWaitingForConnectivity` (on the task's executor) and waits,
    // without a request, until the monitor announces the machine online; a wait longer than the
    // session's resource time-out fails that attempt as timed out. Answers done or failed with the
    // last failure's text ("checksum mismatch", the transfer error, "HTTP <status>" for an answer
    // that is not a success, or the install error). `progress` gets the fraction done on a transfer
    // thread, only when the server announced a length. Fails only with
    // platform::CancellationError when the calling task is cancelled; the abandoned transfer then
    // removes its part, and a later call starts afresh.
    platform::Task<ModelDownloadState> ensureDownloaded(int maxAttempts, ProgressHandler progress = {},
                                                        ConnectivityWaitHandler onWaitingForConnectivity = {});

    // Marks a folder as cache (CACHEDIR.TAG), which backup tools skip; failures are ignored.
    static void excludeFromBackup(const std::filesystem::path& folder);
    // True when the file's SHA-256, read in digestChunkBytes chunks, equals `expected` ignoring
    // case; false also when the file cannot be read.
    static bool verifySHA256(const std::filesystem::path& file, std::string_view expected);
    // Replaces whatever is at `to` with the file at `from`, moved as a whole and flushed to disk
    // (copied beside `to` first when the two lie on different file systems, only when the copy
    // leaves the reserve free). Throws std::filesystem::filesystem_error or std::system_error.
    static void atomicInstall(const std::filesystem::path& from, const std::filesystem::path& to,
                              const platform::HttpDownloadOptions::FreeSpace& freeSpace = {});

    // The kept part of the last interrupted transfer, for tests.
    const std::optional<std::filesystem::path>& resumeData() const { return resumeData_; }

private:
    struct Attempt;

    // Returns at once when online; otherwise calls `onWaiting` and waits until online. Throws
    // platform::HttpError timedOut when the session's resource time-out passes first.
    platform::Task<void> awaitConnectivity(const ConnectivityWaitHandler& onWaiting) const;
    // One transfer into the kept part, or a new one; the complete file. Throws on failure,
    // keeping a part that holds bytes.
    platform::Task<std::filesystem::path> transfer(ProgressHandler progress);
    // A verified, installed file gives done; otherwise the failure and whether to pause.
    Attempt settle(const std::filesystem::path& file);
    void dropResumeData();

    Config config_;
    platform::Executor* blockingPool_;
    const NetworkMonitor* network_;
    std::filesystem::path temporaryDirectory_;
    std::shared_ptr<const platform::HttpClient> session_;
    platform::HttpDownloadOptions::FreeSpace freeSpace_;
    std::optional<std::filesystem::path> resumeData_;
};

} // namespace tarnwell
