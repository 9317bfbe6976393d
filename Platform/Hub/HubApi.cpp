/*
 * Brings the chosen files of a hub repository to a local folder. fetchSnapshot() asks for the
 * listing, plan() checks the paths and what is already on disk, and fetchFile() loads each missing
 * file under an ".incomplete" name, checks it and renames it into place. When the hub cannot be
 * reached, localSnapshot() settles for the copy on disk; a repository with a recipe is made
 * locally and never listed. Disk work and hashing go to the fileWork executor, and getFilenames()
 * and snapshot() are blocking fronts for the coroutines.
 */
#include "Platform/Hub/HubApi.hpp"

#include "Platform/Foundation/AtomicFile.hpp"
#include "Platform/Foundation/BoundedJson.hpp"
#include "Platform/Foundation/JsonError.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Hub/HubError.hpp"
#include "Platform/Net/ContentRange.hpp"
#include "Platform/Net/HttpClient.hpp"
#include "Platform/Net/UrlComponents.hpp"
#include "Platform/Runtime/BlockOn.hpp"
#include "Platform/Runtime/RunBlocking.hpp"
#include "Platform/Security/Sha256.hpp"

#include <fnmatch.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <set>
#include <system_error>

namespace platform {

// One file as the hub lists it. The path is kept as received, and plan() checks it before it is
// joined to a local folder. The size and the hash may each be missing, and the checks then rest on
// what is left.
struct HubApi::Sibling {
    std::string path;
    std::optional<std::int64_t> size;
    std::optional<std::string> sha256; // lowercase hex
};

// A listed file with the result of looking at the disk: installedBytes is set when a whole copy is
// already there, and empty when the file is to be fetched.
struct HubApi::PlannedFile {
    Sibling sibling;
    std::optional<std::uint64_t> installedBytes;
};

// With `unlisted` set the byte count is only a lower bound, and bytesToFree() then gives no
// figure.
struct HubApi::Remaining {
    std::uint64_t listedBytes = 0; // of the files whose size is listed
    bool unlisted = false;         // a file of no listed size is still to fetch
};

namespace {

// Refuses the pieces that would change where a joined path leads: "." and "..", and the empty
// piece of a leading, trailing or doubled slash. A NUL is refused because it would end the name
// early in a system call.
bool isSafeComponent(std::string_view component)
{
    return !component.empty() && component != "." && component != ".." &&
           component.find('\\') == std::string_view::npos && component.find('\0') == std::string_view::npos;
}

// Checks piece by piece between slashes. "/etc" starts with an empty piece and fails, which
// matters because joining an absolute path to a folder with operator/ drops the folder. "a/" fails
// on the empty piece after its slash.
bool isSafeRelativePath(std::string_view path)
{
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        if (!isSafeComponent(
                path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start))) {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        start = slash + 1;
    }
}

// The flags are 0, so '*' also matches slashes: "*.json" takes "sub/config.json" as well as
// "config.json". An empty list of globs matches nothing.
bool matchesAny(const std::string& relativePath, const std::vector<std::string>& globs)
{
    for (const auto& glob : globs) {
        if (fnmatch(glob.c_str(), relativePath.c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

// Returns for a success; throws `notFound` for a 404, and a HubError naming the status for another.
void checkStatus(int status, std::string_view repoId, const std::string& url, const HubError& notFound)
{
    // Both 200 and the 206 of a continued transfer pass; a redirect status that gets this far is a
    // failure like the others.
    if (status >= 200 && status < 300) {
        return;
    }
    if (status == 404) {
        throw notFound;
    }
    if (status == 401 || status == 403) {
        throw HubError(HubError::Case::unauthorized, std::string(repoId));
    }
    throw HubError(HubError::Case::requestFailed, "status " + std::to_string(status) + " from " + url);
}

// The suffix is appended to the name itself, "model.bin" giving "model.bin.incomplete". The
// partial file thus lies in the folder of its destination, and installing it is a rename within
// one directory.
std::filesystem::path incompletePath(const std::filesystem::path& destination)
{
    auto path = destination;
    path += ".incomplete";
    return path;
}

// A listed size: absent or null when not given, else a whole number of bytes no larger than
// int64 can count.
std::optional<std::int64_t> listedSize(const nlohmann::json& object)
{
    const auto size = object.find("size");
    if (size == object.end() || size->is_null()) {
        return std::nullopt;
    }
    // A count past int64 reads as negative here.
    if (!size->is_number_integer() || size->get<std::int64_t>() < 0) {
        throw HubError(HubError::Case::invalidJson, "size " + size->dump() + " is not a byte count");
    }
    return size->get<std::int64_t>();
}

// A value that is not a string makes get() throw a nlohmann exception, which parseSiblings()
// reports as invalidJson. Lowercasing comes first, so the check below needs one set of letters and
// later comparisons with a file's digest are plain string equality.
std::optional<std::string> listedHash(const nlohmann::json& lfs)
{
    const auto hash = lfs.find("sha256");
    if (hash == lfs.end() || hash->is_null()) {
        return std::nullopt;
    }
    auto text = hash->get<std::string>();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (text.size() != Sha256::hexLength || text.find_first_not_of("0123456789abcdef") != std::string::npos) {
        throw HubError(HubError::Case::invalidJson, "sha256 \"" + text + "\" is not a SHA-256 digest");
    }
    return text;
}

// A path listed as a file must not also be a folder of another listed path.
void checkFilesAreNotFolders(const std::vector<std::string>& paths)
{
    // The views point into `paths`, which outlives the set. For "a/b/c" the loop looks up "a" and
    // then "a/b"; if "a" is itself listed, the same name would have to be a file and a directory
    // at once.
    const std::set<std::string_view> files(paths.begin(), paths.end());
    for (const std::string_view path : paths) {
        for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
            if (files.contains(path.substr(0, slash))) {
                throw HubError(HubError::Case::invalidPath,
                               std::string(path.substr(0, slash)) + " is listed both as a file and as a folder");
            }
        }
    }
}

// A file under its own name was checked when it was renamed there; one of another size than the
// listing now gives is from another revision.
bool isInPlace(const std::filesystem::path& file, std::optional<std::int64_t> size)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return false;
    }
    const auto actual = std::filesystem::file_size(file, error);
    // Without a listed size a regular file of whatever length is accepted. The cast cannot wrap,
    // since listedSize() refuses negative numbers.
    return !error && (!size || actual == static_cast<std::uint64_t>(*size));
}

// Whether a file kept under its own name still holds what the listing says: in place (isInPlace)
// and, where the listing gives a hash, of that hash, so that damage a disk or an earlier failure
// left in it that keeps its length is found before it is used. One that does not is removed, so that
// it is fetched again. Throws platform::CancellationError once `stop` is requested.
bool isKeptWhole(const std::filesystem::path& file, std::optional<std::int64_t> size,
                 const std::optional<std::string>& sha256, const std::stop_token& stop)
{
    // The size is compared first because it costs one look at the directory, while the hash reads
    // the whole file.
    if (!isInPlace(file, size)) {
        return false;
    }
    try {
        if (!sha256 || Sha256::hexDigestOfFile(file, stop) == *sha256) {
            return true;
        }
    } catch (const std::system_error&) {
        // Unreadable: fetched again, or the write of it says why not.
    }
    std::error_code ignored;
    // A failed removal changes nothing in the answer: the file still counts as missing and is
    // fetched.
    std::filesystem::remove(file, ignored);
    return false;
}

// Whether a file holds what the listing says, where it says anything.
bool matchesListing(const std::filesystem::path& file, std::optional<std::int64_t> size,
                    const std::optional<std::string>& sha256, const std::stop_token& stop)
{
    // Unlike in isKeptWhole(), an error while hashing is not caught here. It passes to
    // fetchFile(), which turns it into a HubError instead of taking it for a mismatch.
    std::error_code error;
    const auto actual = std::filesystem::file_size(file, error);
    if (error || (size && actual != static_cast<std::uint64_t>(*size))) {
        return false;
    }
    return !sha256 || Sha256::hexDigestOfFile(file, stop) == *sha256;
}

// The whole file's size as the transfer vouched for it: the complete length of a partial answer,
// else the announced length, else for a body whose end the transfer marked (chunked, or an HTTP/2
// or 3 stream) the bytes it held. Nothing for a body that ended when the connection closed, which
// a cut transfer leaves looking the same.
std::optional<std::uint64_t> declaredSize(const HttpResponse& response, const std::filesystem::path& file)
{
    // In a partial answer Content-Length counts just the part that was sent. "bytes 100-199/500"
    // declares 500, while the length header of the same answer would say 100.
    if (response.status == 206) {
        const auto header = response.headers.value("Content-Range");
        const auto range = header ? ContentRange::parse(*header) : std::nullopt;
        return range ? range->completeLength : std::nullopt;
    }
    if (isCloseDelimited(response)) {
        return std::nullopt;
    }
    const auto length = response.headers.value("Content-Length");
    if (!length) {
        // The end of the body was marked by the transfer itself, so what arrived in the file is
        // the whole of it.
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        return error ? std::nullopt : std::optional<std::uint64_t>(size);
    }
    // std::stoull() alone is too lenient: it would read "12abc" as 12 and wrap "-1" to a huge
    // number. After this check just a number too large for the type can make it throw.
    if (length->empty() || length->find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    try {
        return std::stoull(*length);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

// A count that int64 cannot hold becomes no size at all, and matchesListing() then compares no
// length.
std::optional<std::int64_t> asSize(std::optional<std::uint64_t> bytes)
{
    if (!bytes || *bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*bytes);
}

// Progress over the files of one snapshot, in bytes. Shared with the transfers, which report on
// their own thread and may outlive a cancelled snapshot by a little.
class SnapshotProgress {
public:
    explicit SnapshotProgress(HubProgressHandler handler) : handler_(std::move(handler)) {}

    // Adds to the total on each call, so advance() and finish() first look whether the path is
    // already counted.
    void expect(const std::string& path, std::int64_t bytes)
    {
        expected_[path] = bytes;
        progress_.totalUnitCount += bytes;
    }
    void complete(std::int64_t bytes)
    {
        // done_ holds finished files only; the bytes of the file in transfer are laid on top of it
        // by advance().
        done_ += bytes;
        progress_.completedUnitCount = done_;
        report();
    }
    void advance(const std::string& path, std::uint64_t written, std::optional<std::uint64_t> announced)
    {
        // A file of no listed size joins the total with the first length its transfer announces,
        // so the total can still grow during a snapshot.
        if (!expected_.contains(path) && announced) {
            expect(path, static_cast<std::int64_t>(*announced));
        }
        // `written` is taken as the current file's count so far, not as a step. With 100 bytes
        // done and 40 written the report says 140, and the next one, at 60 written, says 160. A
        // transfer that starts over therefore moves the count back.
        progress_.completedUnitCount = done_ + static_cast<std::int64_t>(written);
        report();
    }
    void finish(const std::string& path, std::uint64_t installed)
    {
        // The size on disk replaces the running count of the transfer. Files that were already
        // installed come straight here and are counted in one step.
        const auto bytes = static_cast<std::int64_t>(installed);
        if (!expected_.contains(path)) {
            expect(path, bytes);
        }
        complete(bytes);
    }

private:
    void report() const
    {
        if (handler_) {
            handler_(progress_);
        }
    }

    HubProgressHandler handler_;
    std::map<std::string, std::int64_t> expected_;
    std::int64_t done_ = 0;
    HubProgress progress_;
};

// Takes its arguments by value, as a coroutine may still need them after the caller's expression
// has ended. A file that does not exist is no error; a real failure throws a std::system_error,
// which fetchFile() translates.
Task<void> removeOn(Executor& fileWork, std::filesystem::path file)
{
    auto removing = [file] { std::filesystem::remove(file); };
    co_await runBlocking(fileWork, std::move(removing));
}

// The size of an installed file; 0 when it cannot be told.
std::uint64_t installedSize(const std::filesystem::path& file)
{
    std::error_code error;
    const auto bytes = std::filesystem::file_size(file, error);
    return error ? 0 : bytes;
}

} // namespace

HubApi::HubApi() : HubApi(Options{}) {}

// The two clients share the idle timeout and differ in the limit on a whole request, so a long
// file transfer is not held to the limit of a listing. An empty options.freeSpace is replaced by a
// default, which is why freeSpace_ is called without a check.
HubApi::HubApi(Options options)
    : downloadBase_(options.downloadBase.value_or(defaultDownloadBase())),
      endpoint_(std::move(options.endpoint)),
      token_(std::move(options.token)),
      useBackgroundSession_(options.useBackgroundSession),
      recipes_(std::move(options.recipes)),
      freeSpace_(options.freeSpace ? std::move(options.freeSpace)
                                   : [](const std::filesystem::path& folder) { return Paths::freeSpace(folder); }),
      listingHttp_(std::make_shared<const HttpClient>(
          HttpSessionConfiguration{.requestTimeout = options.idleTimeout, .resourceTimeout = options.listingTimeout})),
      fileHttp_(std::make_shared<const HttpClient>(
          HttpSessionConfiguration{.requestTimeout = options.idleTimeout, .resourceTimeout = options.fileTimeout}))
{
}

std::filesystem::path HubApi::defaultDownloadBase(const Env& env)
{
    return Paths::applicationSupport(env) / "huggingface";
}

// Also the check of repository names, which is why fetchSiblings() and fetchFileText() call it and
// drop the result. "org/model" gives models/org/model under the download base, and a name of one
// part is accepted as well. A third part, an empty name and a piece refused by isSafeComponent()
// all throw.
std::filesystem::path HubApi::localRepoLocation(std::string_view repoId) const
{
    auto location = downloadBase_ / "models";
    std::size_t start = 0;
    int components = 0;
    // With `<=` the empty piece after a trailing slash is still looked at and refused, as is the
    // single empty piece of an empty name.
    while (start <= repoId.size()) {
        const auto slash = repoId.find('/', start);
        const auto component =
            repoId.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!isSafeComponent(component) || ++components > 2) {
            throw HubError(HubError::Case::invalidRepoId, std::string(repoId));
        }
        location /= component;
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return location;
}

HttpRequest HubApi::request(std::string url) const
{
    HttpRequest request;
    request.url = std::move(url);
    if (token_) {
        request.headers.set("Authorization", "Bearer " + *token_);
    }
    return request;
}

std::string HubApi::fileURL(std::string_view repoId, std::string_view revision, std::string_view path) const
{
    return endpoint_ + "/" +
           UrlComponents::percentEncodedPath(std::string(repoId) + "/resolve/" + std::string(revision) + "/" +
                                             std::string(path));
}

// Asks for the listing of one revision. An HttpError of the transfer is left to the callers,
// because they differ: fetchSnapshot() turns to the local copy, fetchFilenames() reports a failed
// request.
Task<std::vector<HubApi::Sibling>> HubApi::fetchSiblings(std::string repoId, std::string revision,
                                                         Executor& fileWork) const
{
    localRepoLocation(repoId); // validates the name before it goes into a URL
    const auto url = endpoint_ + "/api/models/" + UrlComponents::percentEncodedPath(repoId + "/revision/" + revision) +
                     "?blobs=true";
    auto listingRequest = request(url);
    listingRequest.maximumBodySize = maximumListingBytes;
    HttpResponse response;
    try {
        auto fetching = listingHttp_->fetch(std::move(listingRequest));
        response = co_await std::move(fetching);
    } catch (const HttpError& error) {
        if (error.code() == HttpError::Code::dataLengthExceedsMaximum) {
            // A listing that is too long is still an answer from the hub. Left as an HttpError,
            // fetchSnapshot() would take it for an unreachable hub and use the local copy.
            throw HubError(HubError::Case::invalidJson, url + ": " + error.what());
        }
        throw;
    }
    checkStatus(response.status, repoId, url, HubError(HubError::Case::repositoryNotFound, repoId + "@" + revision));
    // The body is moved into the lambda, so that the parsing, which can be long for a large
    // listing, owns its text on the executor.
    auto parsing = [body = std::move(response.body), url] { return parseSiblings(body, url); };
    co_return co_await runBlocking(fileWork, std::move(parsing));
}

// Reads a small file straight into memory, with the timeouts of a listing and nothing written to
// disk. Here each HttpError becomes requestFailed, a body longer than maximumBytes included; there
// is no local copy to turn to.
Task<std::string> HubApi::fetchFileText(std::string repoId, std::string path, std::string revision,
                                        std::size_t maximumBytes) const
{
    localRepoLocation(repoId); // validates the name before it goes into a URL
    const auto url = fileURL(repoId, revision, path);
    auto fileRequest = request(url);
    fileRequest.maximumBodySize = maximumBytes;
    HttpResponse response;
    try {
        auto fetching = listingHttp_->fetch(std::move(fileRequest));
        response = co_await std::move(fetching);
    } catch (const HttpError& error) {
        throw HubError(HubError::Case::requestFailed, url + ": " + error.what(), error.code());
    }
    checkStatus(response.status, repoId, url, HubError(HubError::Case::fileNotFound, url));
    co_return std::move(response.body);
}

// Reads path, size and hash of each entry. One bad entry fails the whole listing, so a snapshot is
// never planned from part of it.
std::vector<HubApi::Sibling> HubApi::parseSiblings(const std::string& body, const std::string& url)
{
    std::vector<Sibling> siblings;
    std::int64_t total = 0;
    try {
        const auto listing = parseJson(body, JsonLimits{.maximumBytes = maximumListingBytes});
        for (const auto& entry : listing.at("siblings")) {
            Sibling sibling{.path = entry.at("rfilename").get<std::string>(), .size = listedSize(entry)};
            if (const auto lfs = entry.find("lfs"); lfs != entry.end() && lfs->is_object()) {
                // The entry's own size wins and the one under "lfs" fills the gap. The hash comes
                // from "lfs" alone, so an entry without that object has none.
                sibling.size = sibling.size ? sibling.size : listedSize(*lfs);
                sibling.sha256 = listedHash(*lfs);
            }
            // The sum is kept only for this check. Since it fits int64, the unsigned sum over the
            // same files in remaining() cannot overflow.
            if (sibling.size && __builtin_add_overflow(total, *sibling.size, &total)) {
                throw HubError(HubError::Case::invalidJson, url + ": file sizes add up past what can be counted");
            }
            siblings.push_back(std::move(sibling));
        }
    } catch (const JsonError& error) {
        throw HubError(HubError::Case::invalidJson, url + ": " + error.what());
    } catch (const nlohmann::json::exception& error) {
        throw HubError(HubError::Case::invalidJson, url + ": " + error.what());
    }
    return siblings;
}

// Whether a partial file of `bytes` is continued: only one that a hash can vouch for once whole and
// that is no longer than the listing says. Without a hash, damage in a kept prefix (what a power cut
// may leave of bytes never flushed) would be installed unnoticed, so any other partial starts over.
bool HubApi::continuesPartial(std::uint64_t bytes, const Sibling& sibling)
{
    // With a listed size of 100 and a hash, a partial of 40 or of 100 bytes is kept and one of 120
    // is not. fetchFile() treats the full 100 as a finished transfer that still has to be checked.
    return bytes > 0 && sibling.sha256 && (!sibling.size || bytes <= static_cast<std::uint64_t>(*sibling.size));
}

// Counts from the disk each time, so it holds before a snapshot starts as well as after one has
// stopped half-way.
HubApi::Remaining HubApi::remaining(const std::filesystem::path& location, const std::vector<PlannedFile>& files)
{
    Remaining left;
    for (const auto& file : files) {
        const auto& sibling = file.sibling;
        const auto destination = location / sibling.path;
        // The size is enough here: plan() has already hashed the files that were there and removed
        // the damaged ones.
        if (isInPlace(destination, sibling.size)) {
            continue;
        }
        if (!sibling.size) {
            left.unlisted = true;
            continue;
        }
        std::error_code error;
        const auto partial = std::filesystem::file_size(incompletePath(destination), error);
        const auto listed = static_cast<std::uint64_t>(*sibling.size);
        // The whole `&&` expression is the condition. Of 1000 listed bytes with 400 in a partial
        // file, 600 are left if the file has a hash and 1000 if it has none, since that partial
        // starts over.
        left.listedBytes += !error && continuesPartial(partial, sibling) ? listed - partial : listed;
    }
    return left;
}

// Asks the caller's function how many bytes it will need after this download, giving it the listed
// sizes by path. Files of no listed size are missing from that map, and without a function the
// answer is 0.
std::uint64_t HubApi::laterBytesOf(const std::vector<PlannedFile>& files, const LaterBytes& later)
{
    if (!later) {
        return 0;
    }
    std::map<std::string, std::uint64_t> listedSizes;
    for (const auto& file : files) {
        if (file.sibling.size) {
            listedSizes[file.sibling.path] = static_cast<std::uint64_t>(*file.sibling.size);
        }
    }
    return later(listedSizes);
}

std::optional<std::uint64_t> HubApi::bytesToFree(const Remaining& left, std::uint64_t later,
                                                 std::optional<std::uint64_t> available)
{
    if (left.unlisted) {
        // A file of unknown size makes a total impossible, and no figure is given rather than one
        // that is too low.
        return std::nullopt;
    }
    return spaceToFree(left.listedBytes + later, available);
}

// If the reserve were 100 bytes, writing 500 with 200 available would need 500 + 100 - 200 = 400
// more. When the free space is unknown or already enough, the answer is the full amount to write,
// not zero. The test also keeps the unsigned subtraction from wrapping.
std::uint64_t HubApi::spaceToFree(std::uint64_t toWrite, std::optional<std::uint64_t> available)
{
    if (!available || *available >= toWrite + Paths::reservedFreeBytes) {
        return toWrite;
    }
    return toWrite + Paths::reservedFreeBytes - *available;
}

// Null means that the repository comes from the hub; fetchFilenames() and fetchSnapshot() both
// branch on it.
std::shared_ptr<const HubRepositoryRecipe> HubApi::recipe(std::string_view repoId) const
{
    const auto found = recipes_.find(repoId);
    return found == recipes_.end() ? nullptr : found->second;
}

std::vector<std::string> HubApi::getFilenames(std::string_view repoId, const std::vector<std::string>& globs,
                                              std::string_view revision, std::stop_token stop) const
{
    // The lambda borrows this call's arguments, while the coroutine it starts takes its own copies
    // of them.
    const auto listing = [&](Executor& here) {
        return fetchFilenames(std::string(repoId), globs, std::string(revision), here);
    };
    return blockOn(listing, std::move(stop));
}

Task<std::vector<std::string>> HubApi::fetchFilenames(std::string repoId, std::vector<std::string> globs,
                                                      std::string revision, Executor& fileWork) const
{
    std::vector<std::string> names;
    if (const auto made = recipe(repoId)) {
        names = made->files();
    } else {
        std::vector<Sibling> siblings;
        try {
            auto listing = fetchSiblings(repoId, revision, fileWork);
            siblings = co_await std::move(listing);
        } catch (const HttpError& error) {
            // Names are not guessed from the disk: unlike a snapshot, an unreachable hub is an
            // error here.
            throw HubError(HubError::Case::requestFailed, error.what(), error.code());
        }
        for (auto& sibling : siblings) {
            names.push_back(std::move(sibling.path));
        }
    }
    // Applied to a recipe's names and to listed ones alike, so both kinds of repository answer to
    // the same globs.
    std::erase_if(names, [&](const std::string& name) { return !matchesAny(name, globs); });
    co_return names;
}

// Decides whether the copy on disk can stand in for the hub. With `required` given, each of those
// files must exist; without it, a single file that matches the globs is enough. Neither contents
// nor sizes are checked, as there is no listing to compare with.
std::filesystem::path HubApi::localSnapshot(const std::filesystem::path& location, std::string_view repoId,
                                            const std::vector<std::string>& globs,
                                            const std::vector<std::string>& required, const HttpError& unreachable)
{
    const auto offline = [&](const std::string& missing) {
        return HubError(HubError::Case::offline,
                        std::string(repoId) + missing + ", and the hub gave no answer: " + unreachable.what(),
                        unreachable.code());
    };
    std::error_code error;
    for (const auto& path : required) {
        if (!std::filesystem::is_regular_file(location / path, error)) {
            throw offline(" (" + path + " is not in the local copy)");
        }
    }
    if (!required.empty()) {
        return location;
    }
    // A missing folder sets `error` instead of throwing, so the loop is never entered and the
    // offline error below is thrown.
    for (auto entry = std::filesystem::recursive_directory_iterator(location, error);
         !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        if (entry->is_regular_file(error) &&
            matchesAny(entry->path().lexically_relative(location).generic_string(), globs)) {
            return location;
        }
    }
    throw offline("");
}

void HubApi::requireSpace(const std::filesystem::path& location, const std::vector<PlannedFile>& files,
                          const LaterBytes& later, const HttpDownloadOptions::FreeSpace& freeSpace)
{
    const auto left = remaining(location, files);
    const auto available = freeSpace(location);
    // Unknown free space refuses nothing, and space that is exactly enough passes. The refusal
    // looks at listed bytes only; files of no listed size and the later bytes affect just the
    // figure that the error carries.
    if (available && *available < left.listedBytes + Paths::reservedFreeBytes) {
        throw HubError(HubError::Case::notEnoughSpace,
                       location.string() + ": " + std::to_string(left.listedBytes) + " bytes to fetch must leave " +
                           std::to_string(Paths::reservedFreeBytes) + " of " + std::to_string(*available) +
                           " bytes free",
                       bytesToFree(left, laterBytesOf(files, later), available));
    }
}

// Turns a listing into files to keep and files to fetch. The globs are applied first, so a bad
// path that nobody asked for does not fail the snapshot. The path checks come before the first
// look at the disk, because that look may delete a file.
std::vector<HubApi::PlannedFile> HubApi::plan(const std::filesystem::path& location, std::vector<Sibling> siblings,
                                              const std::vector<std::string>& globs,
                                              const HttpDownloadOptions::FreeSpace& freeSpace, const LaterBytes& later,
                                              const std::stop_token& stop)
{
    std::erase_if(siblings, [&](const Sibling& sibling) { return !matchesAny(sibling.path, globs); });
    std::vector<std::string> paths;
    for (const auto& sibling : siblings) {
        if (!isSafeRelativePath(sibling.path)) {
            throw HubError(HubError::Case::invalidPath, sibling.path);
        }
        paths.push_back(sibling.path);
    }
    checkFilesAreNotFolders(paths);

    std::vector<PlannedFile> files;
    for (auto& sibling : siblings) {
        const auto destination = location / sibling.path;
        // Hashes each kept file that has a listed hash, so planning reads those files in full even
        // when nothing is left to fetch.
        const auto installed = isKeptWhole(destination, sibling.size, sibling.sha256, stop)
                                   ? std::optional(installedSize(destination))
                                   : std::nullopt;
        // The sibling is moved from here, so its path and size had to be used above.
        files.push_back({.sibling = std::move(sibling), .installedBytes = installed});
    }
    // Comes after the loop, which removes damaged files: their bytes now count as still to fetch,
    // and their space is free again.
    requireSpace(location, files, later, freeSpace);
    return files;
}

// Transfers one file into its partial file, continuing what is there, and returns the size that
// the answer declared. It does not check the contents; that is the work of fetchFile().
Task<std::optional<std::uint64_t>> HubApi::fetchInto(std::string url, std::filesystem::path partial,
                                                     ByteHandler onBytes, Executor& fileWork) const
{
    const HttpDownloadOptions options{.resume = true,
                                      .onProgress = std::move(onBytes),
                                      .keepFree = Paths::reservedFreeBytes,
                                      .freeSpace = freeSpace_};
    HttpResponse response;
    try {
        // A flag, because co_await is not allowed inside a catch block: the second transfer has to
        // wait until the handler has been left.
        bool startOver = false;
        try {
            auto fetching = fileHttp_->fetchDownload(request(url), partial, options, fileWork);
            response = co_await std::move(fetching);
            // 416 says that the requested range lies outside the file, so the length of the
            // partial file does not fit what the hub has.
            startOver = response.status == 416;
        } catch (const HttpError& error) {
            if (error.code() != HttpError::Code::badServerResponse) {
                throw;
            }
            startOver = true;
        }
        if (startOver) {
            // The partial file is not a prefix the hub continues: start again.
            auto removing = removeOn(fileWork, partial);
            co_await std::move(removing);
            auto fetching = fileHttp_->fetchDownload(request(url), partial, options, fileWork);
            response = co_await std::move(fetching);
        }
    } catch (const HttpError& error) {
        if (error.isNotEnoughSpace()) {
            // fetchSnapshot() looks for this case and adds how much is still to fetch.
            throw HubError(HubError::Case::notEnoughSpace, error.what());
        }
        if (error.isOutOfFiles()) {
            throw HubError(HubError::Case::noRoomForFiles, error.what());
        }
        if (error.code() == HttpError::Code::cannotWriteToFile) {
            throw HubError(HubError::Case::fileNotWritable, error.what());
        }
        throw HubError(HubError::Case::requestFailed, url + ": " + error.what(), error.code());
    }
    // The URL stands in for the repository name, so an unauthorized error names the file that was
    // refused.
    checkStatus(response.status, url, url, HubError(HubError::Case::fileNotFound, url));
    // Done on the executor because declaredSize() may have to look at the partial file.
    auto declaring = [response = std::move(response), partial] { return declaredSize(response, partial); };
    co_return co_await runBlocking(fileWork, std::move(declaring));
}

// Prepares the partial file, transfers, checks, and only then renames, so that no unchecked bytes
// appear under the final name. isInPlace() relies on this. Returns the size of the installed file.
Task<std::uint64_t> HubApi::fetchFile(std::string url, std::filesystem::path destination, Sibling sibling,
                                      ByteHandler onBytes, Executor& fileWork) const
{
    const auto partial = incompletePath(destination);
    // The bytes of a partial file kept to continue; one that is not continued is removed.
    auto starting = [destination, partial, sibling]() -> std::optional<std::uint64_t> {
        Paths::createPrivateDirectories(destination.parent_path());
        std::error_code error;
        const auto existing = std::filesystem::file_size(partial, error);
        if (error) {
            return std::nullopt;
        }
        if (continuesPartial(existing, sibling)) {
            return existing;
        }
        std::filesystem::remove(partial);
        return std::nullopt;
    };
    // Whether the partial file holds what the listing (else the transfer) says; it is removed when not.
    const auto holdsTheFile = [&](std::optional<std::uint64_t> declared) {
        // The listed size comes before the declared one, which is used when the listing gives
        // none.
        auto checking = [partial, size = sibling.size ? sibling.size : asSize(declared),
                         sha256 = sibling.sha256](std::stop_token stop) {
            const bool holds = matchesListing(partial, size, sha256, stop);
            if (!holds) {
                // Removing the file makes a following transfer start at its first byte instead of
                // continuing wrong data.
                std::filesystem::remove(partial);
            }
            return holds;
        };
        return runBlocking(fileWork, std::move(checking));
    };
    try {
        const auto kept = co_await runBlocking(fileWork, std::move(starting));
        std::optional<std::uint64_t> declared;
        // A partial file as long as the listing says was complete when an earlier run stopped.
        // Nothing is requested for it, and `declared` stays empty; the listed size and the hash
        // decide below.
        if (!kept || !sibling.size || *kept != static_cast<std::uint64_t>(*sibling.size)) {
            auto fetching = fetchInto(url, partial, onBytes, fileWork);
            declared = co_await std::move(fetching);
        }
        // One of the three is enough to go on: a listed size, a hash or a declared length.
        if (!sibling.size && !sibling.sha256 && !declared) {
            // Nothing tells this body's end from a cut: it is not installed.
            auto removing = removeOn(fileWork, partial);
            co_await std::move(removing);
            throw HubError(HubError::Case::requestFailed,
                           url + ": the body ended with the connection, its length neither listed nor declared");
        }
        auto checking = holdsTheFile(declared);
        if (!co_await std::move(checking)) {
            // A prefix kept from an earlier transfer may be what is wrong: one fresh attempt.
            if (!kept) {
                throw HubError(HubError::Case::downloadMismatch, sibling.path);
            }
            // The failed check has removed the partial file, so this transfer starts from nothing.
            // It is the last attempt: another mismatch throws.
            auto fetching = fetchInto(url, partial, onBytes, fileWork);
            declared = co_await std::move(fetching);
            auto checkingAgain = holdsTheFile(declared);
            if (!co_await std::move(checkingAgain)) {
                throw HubError(HubError::Case::downloadMismatch, sibling.path);
            }
        }
        auto installing = [partial, destination] {
            AtomicFile::durableRename(partial, destination);
            // Measured under the final name; this is the number that the progress counts as done.
            return installedSize(destination);
        };
        co_return co_await runBlocking(fileWork, std::move(installing));
    } catch (const std::system_error& error) {
        // Running out of files has an error case of its own; the other file system failures become
        // fileNotWritable.
        if (auto outOfFiles = HubError::ofFilesRefused(destination, error)) {
            throw std::move(*outOfFiles);
        }
        throw HubError(HubError::Case::fileNotWritable, destination.string() + ": " + error.what());
    }
}

// Makes the chosen files with the recipe instead of downloading them. The shared pointer is held
// by value, so the recipe lives as long as the work that uses it.
Task<std::filesystem::path> HubApi::fetchMadeSnapshot(std::shared_ptr<const HubRepositoryRecipe> recipe,
                                                      std::string repoId, std::vector<std::string> globs,
                                                      HubProgressHandler progress, Executor& fileWork) const
{
    const auto location = localRepoLocation(repoId);
    auto paths = recipe->files();
    std::erase_if(paths, [&](const std::string& path) { return !matchesAny(path, globs); });
    auto checking = [recipe, location, paths] {
        // With no path left after the globs, all_of() is true and nothing is made.
        return std::all_of(paths.begin(), paths.end(), [&](const std::string& path) {
            return isSafeRelativePath(path) && recipe->isMade(location, path);
        });
    };
    if (!co_await runBlocking(fileWork, std::move(checking))) {
        // One file not yet made is enough to come here, and make() then gets the whole selection,
        // not just what is missing.
        auto making = recipe->make(*this, std::move(paths), location, std::move(progress), fileWork);
        co_await std::move(making);
    } else if (progress) {
        // Nothing was done, so a single unit out of one tells the handler that the snapshot is
        // complete.
        progress(HubProgress{.completedUnitCount = 1, .totalUnitCount = 1});
    }
    co_return location;
}

std::filesystem::path HubApi::snapshot(std::string_view repoId, const std::vector<std::string>& globs,
                                       const HubProgressHandler& progress, std::string_view revision,
                                       std::stop_token stop) const
{
    const auto fetching = [&](Executor& here) {
        return fetchSnapshot(std::string(repoId), globs, progress, std::string(revision), here);
    };
    return blockOn(fetching, std::move(stop));
}

// Runs one snapshot from listing to last file and returns its folder. Files are fetched one after
// the other, so a failure leaves the earlier ones installed, and the next call finds them and goes
// on from there.
Task<std::filesystem::path> HubApi::fetchSnapshot(std::string repoId, std::vector<std::string> globs,
                                                  HubProgressHandler progress, std::string revision, Executor& fileWork,
                                                  LaterBytes laterBytes, std::vector<std::string> required) const
{
    if (auto made = recipe(repoId)) {
        auto making = fetchMadeSnapshot(std::move(made), repoId, std::move(globs), std::move(progress), fileWork);
        co_return co_await std::move(making);
    }
    const auto location = localRepoLocation(repoId);
    // Both are set inside the try block and used after it, since the search on disk is awaited and
    // a catch block cannot do that. Only an HttpError leads there: a HubError, such as for a
    // missing repository, is an answer of the hub and passes on to the caller.
    std::optional<std::vector<Sibling>> siblings;
    std::optional<HttpError> unreachable;
    try {
        auto listing = fetchSiblings(repoId, revision, fileWork);
        siblings = co_await std::move(listing);
    } catch (const HttpError& error) {
        // The hub cannot be reached, or not trusted: what is on disk.
        unreachable = error;
    }
    if (!siblings) {
        auto looking = [location, repoId, globs, required, reason = *unreachable] {
            return localSnapshot(location, repoId, globs, required, reason);
        };
        co_return co_await runBlocking(fileWork, std::move(looking));
    }
    auto planning = [location, siblings = std::move(*siblings), globs, freeSpace = freeSpace_, laterBytes](
                        std::stop_token stop) { return plan(location, siblings, globs, freeSpace, laterBytes, stop); };
    const auto files = co_await runBlocking(fileWork, std::move(planning));

    // Shared with the byte callbacks of the transfers, which keep it alive if they run after this
    // coroutine has ended.
    const auto tally = std::make_shared<SnapshotProgress>(std::move(progress));
    // The listed sizes are added before the first report, so the total does not grow with each
    // file that starts.
    for (const auto& file : files) {
        if (file.sibling.size) {
            tally->expect(file.sibling.path, *file.sibling.size);
        }
    }
    for (const auto& file : files) {
        auto installed = file.installedBytes;
        if (!installed) {
            auto onBytes = [tally, path = file.sibling.path](std::uint64_t written,
                                                             std::optional<std::uint64_t> announced) {
                tally->advance(path, written, announced);
            };
            auto fetching = fetchFile(fileURL(repoId, revision, file.sibling.path), location / file.sibling.path,
                                      file.sibling, std::move(onBytes), fileWork);
            std::optional<HubError> full;
            try {
                installed = co_await std::move(fetching);
            } catch (const HubError& error) {
                if (error.errorCase() != HubError::Case::notEnoughSpace) {
                    throw;
                }
                // Copied out of the handler for the same reason: the count that completes the
                // message is awaited.
                full = error;
            }
            if (full) {
                auto counting = stoppedForSpace(std::move(*full), location, files, laterBytes, freeSpace_, fileWork);
                const auto stopped = co_await std::move(counting);
                throw stopped;
            }
        }
        // Reached by files already on disk and by fetched ones alike; `installed` is set on both
        // ways.
        tally->finish(file.sibling.path, *installed);
    }
    co_return location;
}

// Builds the error for a download that ran out of space, and returns it for the caller to throw.
// It counts again from the disk, so files finished by now are left out and a partial file that can
// be continued lowers the figure.
Task<HubError> HubApi::stoppedForSpace(HubError full, std::filesystem::path location, std::vector<PlannedFile> files,
                                       LaterBytes later, HttpDownloadOptions::FreeSpace freeSpace, Executor& fileWork)
{
    auto counting = [full = std::move(full), location = std::move(location), files = std::move(files),
                     later = std::move(later), freeSpace = std::move(freeSpace)] {
        const auto left = remaining(location, files);
        const auto still = left.unlisted ? std::string("files of no listed size")
                                         : std::to_string(left.listedBytes) + " bytes";
        // The free space is measured anew as well, because the files written so far have used some
        // of what was there at planning time.
        return HubError(HubError::Case::notEnoughSpace, full.detail() + "; " + still + " of the download still to fetch",
                        bytesToFree(left, laterBytesOf(files, later), freeSpace(location)));
    };
    co_return co_await runBlocking(fileWork, std::move(counting));
}

} // namespace platform
