#pragma once

#include "Platform/Foundation/Env.hpp"
#include "Platform/Hub/HubError.hpp"
#include "Platform/Hub/HubProgress.hpp"
#include "Platform/Hub/HubRepositoryRecipe.hpp"
#include "Platform/Net/HttpDownloadOptions.hpp"
#include "Platform/Net/HttpRequest.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class HttpClient;

// Client of a model hub: where repositories live on disk and how they get there.
// A repository "<organisation>/<name>" is kept in <download base>/models/<organisation>/<name>,
// each file at its repository path below that folder.
//
// The hub is reached over HTTP at `endpoint`, in the layout of the public hub:
//   GET <endpoint>/api/models/<repo>/revision/<revision>?blobs=true
//       answers {"siblings": [{"rfilename": "<path in repo>", "size": <bytes, optional>,
//                              "lfs": {"sha256": "<hex>", "size": <bytes>} (optional)}, ...]}
//   GET <endpoint>/<repo>/resolve/<revision>/<path in repo>
//       answers the file's bytes and honours "Range: bytes=N-" with 206.
// With a token every request carries "Authorization: Bearer <token>".
// A repository with a recipe is not asked of the hub: it is listed from the recipe and made by it
// on this machine, in the same local folder.
class HubApi {
public:
    static constexpr std::string_view defaultEndpoint = "https://huggingface.co";
    static constexpr std::string_view defaultRevision = "main";
    // A listing is a few hundred bytes per file; a longer answer is refused before it is parsed.
    static constexpr std::size_t maximumListingBytes = 16 * 1024 * 1024;
    // The bounds every request of the system has: no data for 30 s, or a listing not whole after
    // 60 s, ends a request. A file may take longer while its data keeps coming.
    static constexpr std::chrono::seconds defaultIdleTimeout{30};
    static constexpr std::chrono::seconds defaultListingTimeout{60};
    static constexpr std::chrono::hours defaultFileTimeout{6};

    struct Options {
        std::optional<std::filesystem::path> downloadBase; // the client's default when absent
        std::optional<std::string> token;
        std::string endpoint{defaultEndpoint};
        bool useBackgroundSession = false;
        std::chrono::milliseconds idleTimeout = defaultIdleTimeout;
        std::chrono::milliseconds listingTimeout = defaultListingTimeout;
        std::chrono::milliseconds fileTimeout = defaultFileTimeout;
        // By repository identifier.
        std::map<std::string, std::shared_ptr<const HubRepositoryRecipe>, std::less<>> recipes;
        // Where free disk space is asked; the file system's count when empty (tests give a small disk).
        HttpDownloadOptions::FreeSpace freeSpace;
    };

    HubApi();
    explicit HubApi(Options options);

    // "huggingface" in the application's data folder.
    static std::filesystem::path defaultDownloadBase(const Env& env = Env::process());

    const std::filesystem::path& downloadBase() const { return downloadBase_; }
    const std::string& endpoint() const { return endpoint_; }
    const std::optional<std::string>& token() const { return token_; }
    bool useBackgroundSession() const { return useBackgroundSession_; }

    // Throws HubError (invalidRepoId) for names that are empty or would leave the models folder.
    std::filesystem::path localRepoLocation(std::string_view repoId) const;

    // The repository's file paths at `revision` that match one of the shell patterns (a "*"
    // also crosses "/"), in the hub's order. Throws HubError: repositoryNotFound, unauthorized,
    // invalidJson (also for a listing longer than maximumListingBytes, nested too deep, or whose
    // sizes are negative or add up past 2^63 - 1), requestFailed (no answer, a time-out or another
    // status); platform::CancellationError once `stop` is requested.
    std::vector<std::string> getFilenames(std::string_view repoId, const std::vector<std::string>& globs,
                                          std::string_view revision = defaultRevision, std::stop_token stop = {}) const;

    // As getFilenames, awaited: no thread waits on the hub, and the listing is read on `fileWork`.
    // Throws as getFilenames, CancellationError once the task is cancelled. The client must outlive
    // the task.
    Task<std::vector<std::string>> fetchFilenames(std::string repoId, std::vector<std::string> globs,
                                                  std::string revision, Executor& fileWork) const;

    // For a repository with a recipe: makes the matching files that are not yet in the local copy as
    // HubRepositoryRecipe::isMade judges them (no hub request when all are there) and returns the local copy's folder;
    // the recipe's errors. Otherwise downloads the matching files at `revision` that are not yet in the local copy (or
    // whose size there differs from the listed one, or whose SHA-256 there differs from the listed one where the
    // listing gives one: a kept file is read whole before it is taken) and returns the local copy's folder. Before the
    // first request the listed sizes still to fetch must fit on the disk above Paths::reservedFreeBytes (else HubError
    // notEnoughSpace), and no transfer eats into that reserve (it stops with notEnoughSpace, keeping its partial file
    // to continue), nor does a write that finds the disk full or the quota spent. Either notEnoughSpace tells what to
    // free before the next try goes through (HubError::bytesToFree): the listed bytes still to fetch and the reserve,
    // less what is free now; the bytes still to fetch alone where the free count already holds that much (a quota spent
    // before the disk) or cannot be told; nothing where a file still to fetch has no listed size; the `laterBytes` of
    // fetchSnapshot count with what is still to fetch (spaceToFree). A file is written as "<name>.incomplete", flushed
    // to disk and renamed to its name only when its size equals the listed size and its SHA-256 the listed hash (each
    // where the listing gives one; without either, the size the server declared for the transfer, or the bytes of a
    // chunked body that ended properly; a body that ended with the connection is not installed, requestFailed), so a
    // file under its own name is complete; a cut transfer continues where it stopped on the next call when the listing
    // gives the file's hash, and starts over without one (nothing could vouch for the kept bytes). A partial file the
    // hub does not continue exactly (a wrong 206, a 416), or that proves corrupt once whole, is discarded and fetched
    // again from the start once. When the hub cannot be reached (or its certificate is refused), a local copy that
    // holds a matching file is used as it is (one that holds each of the `required` files, where fetchSnapshot is given
    // them); without one this throws HubError (offline) naming why the hub gave no answer, with its transferFailure. A
    // request that fails without an answer later is requestFailed, with its transferFailure. Other failures as for
    // getFilenames, plus HubError fileNotFound (a listed file the hub does not serve), invalidPath
    // (a listed path that would leave the folder, or a path listed both as a file and as a
    // folder), downloadMismatch (a file whose size or hash differs from the
    // listing; its partial file is removed), noRoomForFiles (a file or folder could not be made for want of a file
    // entry, bytes being free: Paths::isOutOfFiles), fileNotWritable (the local copy cannot be written otherwise);
    // files already written stay. `progress` is called on any thread, one call at a time.
    std::filesystem::path snapshot(std::string_view repoId, const std::vector<std::string>& globs,
                                   const HubProgressHandler& progress = {}, std::string_view revision = defaultRevision,
                                   std::stop_token stop = {}) const;

    // Bytes a caller writes beside a snapshot once it is whole (what it makes of the files), told
    // from the listed sizes of the matching files by path.
    using LaterBytes = std::function<std::uint64_t(const std::map<std::string, std::uint64_t>& listedSizes)>;

    // As snapshot, awaited: no thread waits on the hub, and every file system call (checks, hashes,
    // flushes, renames, and a recipe's making) runs on `fileWork`. `progress` is called on any thread,
    // one call at a time, and must own what it touches. `laterBytes`, where given, counts in what a
    // notEnoughSpace tells to free. `required`, where given, are the paths a local copy must hold to
    // stand in for a hub that gives no answer. Throws as snapshot, CancellationError once the task
    // is cancelled. The client must outlive the task.
    Task<std::filesystem::path> fetchSnapshot(std::string repoId, std::vector<std::string> globs,
                                              HubProgressHandler progress, std::string revision, Executor& fileWork,
                                              LaterBytes laterBytes = {}, std::vector<std::string> required = {}) const;

    // The file `path` of the repository at `revision`, read into memory and not written anywhere.
    // Throws HubError: fileNotFound (the hub does not serve it), unauthorized, requestFailed (no
    // answer, with its transferFailure; an answer longer than `maximumBytes`; another status);
    // CancellationError once the task is cancelled. The client must outlive the task.
    Task<std::string> fetchFileText(std::string repoId, std::string path, std::string revision,
                                    std::size_t maximumBytes) const;

    // What to free before `toWrite` more bytes fit with Paths::reservedFreeBytes left free, `available`
    // bytes being free now: the difference; `toWrite` alone where `available` already holds that much
    // (a quota spent before the disk) or is not known.
    static std::uint64_t spaceToFree(std::uint64_t toWrite, std::optional<std::uint64_t> available);

private:
    struct Sibling;
    // A matching file of a snapshot, with its installed size when it is in place.
    struct PlannedFile;
    // What a snapshot still has to fetch.
    struct Remaining;

    Task<std::vector<Sibling>> fetchSiblings(std::string repoId, std::string revision, Executor& fileWork) const;
    // The siblings listed in a listing's body; throws HubError invalidJson.
    static std::vector<Sibling> parseSiblings(const std::string& body, const std::string& url);
    // `location` when it holds each of `required`, or with none given a matching file; else throws
    // HubError offline, saying why the hub gave no answer (`unreachable`).
    static std::filesystem::path localSnapshot(const std::filesystem::path& location, std::string_view repoId,
                                               const std::vector<std::string>& globs,
                                               const std::vector<std::string>& required, const HttpError& unreachable);
    std::shared_ptr<const HubRepositoryRecipe> recipe(std::string_view repoId) const;
    Task<std::filesystem::path> fetchMadeSnapshot(std::shared_ptr<const HubRepositoryRecipe> recipe,
                                                  std::string repoId, std::vector<std::string> globs,
                                                  HubProgressHandler progress, Executor& fileWork) const;
    // The siblings that match `globs`, checked and looked for below `location`: a file there counts
    // as installed when it has the listed size and, where the listing gives one, the listed hash;
    // one of another hash is removed. Throws HubError invalidPath, or notEnoughSpace when the bytes
    // still to fetch do not fit (`later` bytes counted in what it tells to free);
    // platform::CancellationError once `stop` is requested.
    static std::vector<PlannedFile> plan(const std::filesystem::path& location, std::vector<Sibling> siblings,
                                         const std::vector<std::string>& globs,
                                         const HttpDownloadOptions::FreeSpace& freeSpace, const LaterBytes& later,
                                         const std::stop_token& stop);
    std::string fileURL(std::string_view repoId, std::string_view revision, std::string_view path) const;
    using ByteHandler = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;

    // One file into `destination` as documented for snapshot; `onBytes` gets the bytes written
    // so far and the announced final size. Returns the installed file's size.
    Task<std::uint64_t> fetchFile(std::string url, std::filesystem::path destination, Sibling sibling,
                                  ByteHandler onBytes, Executor& fileWork) const;
    // Fetches into `partial`, continuing it; a partial the hub does not continue is fetched anew.
    // Returns the file's full size as the transfer vouched for it (a declared length, or a chunked
    // body's), when it did.
    Task<std::optional<std::uint64_t>> fetchInto(std::string url, std::filesystem::path partial, ByteHandler onBytes,
                                                 Executor& fileWork) const;
    // What of `files` is not yet below `location`, partial files that are continued counted as
    // fetched.
    static Remaining remaining(const std::filesystem::path& location, const std::vector<PlannedFile>& files);
    // `later` of the listed sizes of `files`; 0 without it.
    static std::uint64_t laterBytesOf(const std::vector<PlannedFile>& files, const LaterBytes& later);
    // What to free before a try that still has `left` to fetch and `later` bytes to write goes
    // through, with `available` bytes free now, as snapshot tells it: none where a file still to
    // fetch has no listed size.
    static std::optional<std::uint64_t> bytesToFree(const Remaining& left, std::uint64_t later,
                                                    std::optional<std::uint64_t> available);
    // Throws HubError notEnoughSpace when what is left of `files` would not fit above the reserve at
    // `location`.
    static void requireSpace(const std::filesystem::path& location, const std::vector<PlannedFile>& files,
                             const LaterBytes& later, const HttpDownloadOptions::FreeSpace& freeSpace);
    // The notEnoughSpace of a snapshot whose transfer stopped with `full`, telling what is left of
    // `files` below `location` to fetch and what to free, counted on `fileWork`.
    static Task<HubError> stoppedForSpace(HubError full, std::filesystem::path location,
                                          std::vector<PlannedFile> files, LaterBytes later,
                                          HttpDownloadOptions::FreeSpace freeSpace, Executor& fileWork);
    // Whether a partial file of `bytes` is continued rather than fetched again from the start.
    static bool continuesPartial(std::uint64_t bytes, const Sibling& sibling);
    HttpRequest request(std::string url) const;

    std::filesystem::path downloadBase_;
    std::string endpoint_;
    std::optional<std::string> token_;
    bool useBackgroundSession_;
    std::map<std::string, std::shared_ptr<const HubRepositoryRecipe>, std::less<>> recipes_;
    HttpDownloadOptions::FreeSpace freeSpace_;
    std::shared_ptr<const HttpClient> listingHttp_;
    std::shared_ptr<const HttpClient> fileHttp_;
};

} // namespace platform
