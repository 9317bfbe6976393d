/*
 * Gets a model file into place through repeated attempts, each running three steps in order:
 * awaitConnectivity, transfer, then settle, which verifies and installs. The first two report
 * trouble by throwing and settle by returning an Attempt; ensureDownloaded turns both into one
 * failure text and decides whether to pause, retry or give up. The attempts share resumeData_:
 * transfer sets it to a part worth continuing, and settle clears it as soon as a transfer is
 * complete. That member is changed without a lock, so calls must not overlap.
 */
#include "TarnwellCore/ModelDownload/ModelDownloadService.hpp"

#include <algorithm>
#include <system_error>

#include "Platform/Foundation/AtomicFile.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/Text.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Platform/Net/HttpError.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/WithTimeout.hpp"
#include "Platform/Security/Sha256.hpp"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

constexpr int rangeNotSatisfiableStatus = 416;
constexpr std::string_view cacheTagName = "CACHEDIR.TAG";
// Backup tools that follow the cache directory tagging convention look for this exact text at the
// start of the file, so it has to be written first and unchanged.
constexpr std::string_view cacheTagSignature = "Signature: 8a477f597d28d172789f06886806bc55\n";

// Removes a file when it goes out of scope unless dismissed.
class RemoveOnExit {
public:
    // Owns the path's cleanup on every way out of a scope, exceptions included. Copying is
    // disabled because two guards would both remove the same file.
    explicit RemoveOnExit(fs::path file) : file_(std::move(file)) {}
    ~RemoveOnExit()
    {
        if (file_) {
            // The error code overload keeps the destructor from throwing; a file that has already
            // been moved away is simply not there to remove.
            std::error_code ignored;
            fs::remove(*file_, ignored);
        }
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    void dismiss() { file_.reset(); }

private:
    std::optional<fs::path> file_;
};

// A missing or unreadable file counts as holding nothing, so transfer keeps no resume data for it.
bool holdsBytes(const fs::path& file)
{
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return !error && size > 0;
}

} // namespace

// The result of one pass through the retry loop. An attempt that ends in an exception keeps the
// default pause of true, so only settle can ask for an immediate retry.
struct ModelDownloadService::Attempt {
    bool installed = false;
    std::string failure;
    bool pause = true;
};

fs::path ModelDownloadService::modelsDirectory(const platform::Env& env)
{
    return platform::Paths::applicationSupport(env) / modelsFolder;
}

// Expects a bare file name: joining an absolute path would replace the models folder instead of
// extending it.
fs::path ModelDownloadService::destinationURL(std::string_view filename, const platform::Env& env)
{
    return modelsDirectory(env) / filename;
}

ModelDownloadService::Config ModelDownloadService::qwenConfig(const platform::Url& workerBaseURL,
                                                              const platform::Env& env)
{
    return Config{.remoteURL =
                      workerBaseURL.appendingPathComponent(std::string(modelsPath) + "/" + std::string(qwenFilename)),
                  .destinationURL = destinationURL(qwenFilename, env),
                  .expectedSHA256 = std::string(qwenExpectedSHA256)};
}

ModelDownloadService::ModelDownloadService(Config config, platform::Executor& blockingPool)
    : ModelDownloadService(std::move(config), blockingPool, Options{})
{
}

// The network monitor and the pool are held as plain pointers and not owned, so both must outlive
// the service. One HTTP client is made here and used for every attempt.
ModelDownloadService::ModelDownloadService(Config config, platform::Executor& blockingPool, Options options)
    : config_(std::move(config)),
      blockingPool_(&blockingPool),
      network_(options.network != nullptr ? options.network : &NetworkMonitor::shared()),
      temporaryDirectory_(options.temporaryDirectory.empty() ? platform::Paths::temporary()
                                                             : std::move(options.temporaryDirectory)),
      session_(std::make_shared<const platform::HttpClient>(options.session)),
      freeSpace_(options.freeSpace ? std::move(options.freeSpace)
                                   : [](const fs::path& folder) { return platform::Paths::freeSpace(folder); })
{
}

bool ModelDownloadService::isInstalled() const
{
    // With the error code overloads a file system error reads as "not installed" instead of
    // throwing. An empty file does too, so it is downloaded again.
    std::error_code error;
    const auto status = fs::status(config_.destinationURL, error);
    if (error || !fs::is_regular_file(status)) {
        return false;
    }
    const auto size = fs::file_size(config_.destinationURL, error);
    return !error && size > 0;
}

platform::Task<ModelDownloadState>
ModelDownloadService::ensureDownloaded(int maxAttempts, ProgressHandler progress,
                                       ConnectivityWaitHandler onWaitingForConnectivity)
{
    if (isInstalled()) {
        co_return ModelDownloadState::done();
    }
    const auto folder = config_.destinationURL.parent_path();
    try {
        platform::Paths::createPrivateDirectories(folder);
    } catch (const fs::filesystem_error&) {
        // The install fails and says so.
    }
    excludeFromBackup(folder);

    const int attempts = std::max(maxAttempts, 1);
    // With maxAttempts 3, failures of attempts 1 and 2 lead to another round and the third returns
    // failed without a final pause. With 0 or a negative number there is still one attempt.
    for (int attempt = 1;; ++attempt) {
        Attempt outcome;
        try {
            auto connecting = awaitConnectivity(onWaitingForConnectivity);
            co_await std::move(connecting);
            auto transferring = transfer(progress);
            outcome = settle(co_await std::move(transferring));
        } catch (const platform::CancellationError&) {
            // Cancellation leaves the loop here, ahead of the general handler, so that it is not
            // recorded as a failed attempt and retried.
            throw;
        } catch (const std::exception& error) {
            outcome.failure = error.what();
        }
        if (outcome.installed) {
            co_return ModelDownloadState::done();
        }
        if (attempt >= attempts) {
            co_return ModelDownloadState::failed(std::move(outcome.failure));
        }
        if (outcome.pause) {
            auto pausing = platform::sleepFor(retryPause);
            co_await pausing;
        }
    }
}

platform::Task<void> ModelDownloadService::awaitConnectivity(const ConnectivityWaitHandler& onWaiting) const
{
    if (network_->isOnline()) {
        co_return;
    }
    if (onWaiting) {
        onWaiting();
    }
    // The time-out limits this wait alone and starts again with each attempt. It is rethrown as an
    // HttpError, so the retry loop treats it like a failed transfer.
    const auto limit = session_->configuration().resourceTimeout;
    try {
        auto waiting = platform::withTimeout(limit, network_->untilOnline());
        co_await std::move(waiting);
    } catch (const platform::TimeoutError&) {
        throw platform::HttpError(platform::HttpError::Code::timedOut,
                                  "no network connection within " + std::to_string(limit.count()) + " ms");
    }
}

platform::Task<fs::path> ModelDownloadService::transfer(ProgressHandler progress)
{
    // Continuing depends on using the same path again: a kept part is handed back to the client,
    // while a fresh transfer gets a random name that cannot collide with another one.
    const fs::path part =
        resumeData_.value_or(temporaryDirectory_ / (platform::Uuid::random().uuidString() + std::string(partSuffix)));
    platform::HttpRequest request;
    request.method = "GET";
    request.url = config_.remoteURL.string();
    platform::HttpDownloadOptions options{
        .resume = true, .keepFree = platform::Paths::reservedFreeBytes, .freeSpace = freeSpace_};
    if (progress) {
        options.onProgress = [progress](std::uint64_t written, std::optional<std::uint64_t> expected) {
            // Without a length, or with a length of 0, no fraction can be computed and the handler
            // is not called. 50 bytes of 200 reports 0.25.
            if (expected && *expected > 0) {
                progress(static_cast<double>(written) / static_cast<double>(*expected));
            }
        };
    }
    // A part nobody continues goes with its cancelled caller.
    options.discardWhenAbandoned = true;
    std::optional<platform::HttpResponse> response;
    std::exception_ptr failure;
    try {
        auto downloading = session_->fetchDownload(std::move(request), part, std::move(options), *blockingPool_);
        response = co_await std::move(downloading);
    } catch (const platform::CancellationError&) {
        // Only the path is forgotten here; removing the file is left to the client through
        // discardWhenAbandoned.
        resumeData_.reset();
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // Status 416 means the server cannot serve the range asked for, so continuing this part would
    // fail again. It is dropped, the attempt fails as "HTTP 416", and the next one starts from the
    // first byte.
    const bool refusedRange = response && response->status == rangeNotSatisfiableStatus;
    // The resume data is settled before any error is thrown below, so the next attempt finds
    // either a part with bytes in it or none at all.
    resumeData_ = part;
    if (!holdsBytes(part) || refusedRange) {
        dropResumeData();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (response->status < 200 || response->status > 299) {
        throw std::runtime_error("HTTP " + std::to_string(response->status));
    }
    co_return part;
}

ModelDownloadService::Attempt ModelDownloadService::settle(const fs::path& file)
{
    // Removes the download on every outcome. After a mismatch or a failed install the next attempt
    // therefore fetches the whole file again; after a successful install the part is already gone
    // and the removal does nothing.
    RemoveOnExit leftover(file);
    resumeData_.reset(); // the part is complete: whatever happens next, it is not continued
    if (!verifySHA256(file, config_.expectedSHA256)) {
        return Attempt{.installed = false, .failure = std::string(checksumMismatch), .pause = false};
    }
    try {
        atomicInstall(file, config_.destinationURL, freeSpace_);
    } catch (const std::exception& error) {
        return Attempt{.installed = false, .failure = error.what(), .pause = true};
    }
    return Attempt{.installed = true};
}

void ModelDownloadService::dropResumeData()
{
    // The path is forgotten even if the removal fails, so a file left behind is not continued.
    if (resumeData_) {
        std::error_code ignored;
        fs::remove(*resumeData_, ignored);
        resumeData_.reset();
    }
}

void ModelDownloadService::excludeFromBackup(const fs::path& folder)
{
    const auto tag = folder / cacheTagName;
    std::error_code error;
    // An existing tag is left as it is, and when its presence cannot be determined nothing is
    // written.
    if (fs::exists(tag, error) || error) {
        return;
    }
    try {
        platform::AtomicFile::write(tag, std::string(cacheTagSignature) + "# Downloaded models; fetched again when missing.\n",
                                    platform::Paths::privateFilePermissions);
    } catch (const std::system_error&) {
        // Backup tools then copy the models too.
    }
}

bool ModelDownloadService::verifySHA256(const fs::path& file, std::string_view expected)
{
    try {
        const auto digest = platform::Sha256::hexDigestOfFile(file, {}, digestChunkBytes);
        // Both sides are lowercased, so "74A4" equals "74a4"; the length must still agree.
        return platform::Text::lowercased(digest) == platform::Text::lowercased(expected);
    } catch (const std::system_error&) {
        return false;
    }
}

void ModelDownloadService::atomicInstall(const fs::path& from, const fs::path& to,
                                         const platform::HttpDownloadOptions::FreeSpace& freeSpace)
{
    if (fs::exists(to)) {
        fs::remove(to);
    }
    try {
        platform::AtomicFile::durableRename(from, to);
        return;
    } catch (const std::system_error& error) {
        // Only a move between file systems falls through to the copy below; any other rename error
        // goes to the caller.
        if (error.code() != std::errc::cross_device_link) {
            throw;
        }
    }
    const auto bytes = fs::file_size(from);
    const auto available = freeSpace ? freeSpace(to.parent_path()) : platform::Paths::freeSpace(to.parent_path());
    // The copy needs its full size on top of the reserve, since source and copy exist together for
    // a while. When the free space is unknown the check is skipped and the copy is tried.
    if (available && *available < bytes + platform::Paths::reservedFreeBytes) {
        throw fs::filesystem_error("not enough space to install the model file", from, to,
                                   std::make_error_code(std::errc::no_space_on_device));
    }
    auto staged = to;
    // The copy gets a unique name in the destination folder, so the final rename stays within one
    // file system and the destination name does not show a partial copy.
    staged += "." + platform::Uuid::random().uuidString() + std::string(partSuffix);
    RemoveOnExit stagedGuard(staged);
    fs::copy_file(from, staged);
    std::error_code restricted;
    platform::Paths::restrictToOwner(staged, restricted); // the copy takes the download's mode
    if (restricted) {
        // Permissions are tightened before the rename, so the file does not appear under its final
        // name with a wider mode. Throwing here lets the guard remove the copy.
        throw fs::filesystem_error("cannot make the model file its owner's only", staged, restricted);
    }
    platform::AtomicFile::durableRename(staged, to);
    // Past the rename the staged name no longer exists, so the guard has nothing left to clean up.
    stagedGuard.dismiss();
    fs::remove(from);
}

} // namespace tarnwell
