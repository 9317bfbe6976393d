#include "TarnwellMac/App/AudioStorage.hpp"

#include "Platform/Audio/WavFile.hpp"
#include "Platform/Foundation/AtomicFile.hpp"
#include "Platform/Foundation/BoundedJson.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/Foundation/JsonError.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "TarnwellStorage/TranscriptionRecord.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

namespace tarnwell::AudioStorage {
namespace {

using WallTimePoint = platform::Clock::WallTimePoint;
namespace fs = std::filesystem;

constexpr std::string_view recordingExtension = ".wav";

std::vector<fs::path> listEntries(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    fs::directory_iterator iterator(folder, error);
    if (error) return entries;
    for (const fs::directory_iterator end; iterator != end; iterator.increment(error)) {
        if (error) break;
        entries.push_back(iterator->path());
    }
    return entries;
}

// One of the entry's own times (a symbolic link's, not its target's): `field` of what statx
// reads for `mask`; none where the file system keeps no such time.
std::optional<WallTimePoint> entryTime(const fs::path& entry, unsigned int mask, statx_timestamp statx::*field)
{
    struct statx info {};
    if (::statx(AT_FDCWD, entry.c_str(), AT_SYMLINK_NOFOLLOW, mask, &info) != 0) return std::nullopt;
    if ((info.stx_mask & mask) == 0) return std::nullopt;
    const statx_timestamp& time = info.*field;
    const auto sinceEpoch = std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
    return WallTimePoint(std::chrono::duration_cast<WallTimePoint::duration>(sinceEpoch));
}

std::optional<WallTimePoint> creationDate(const fs::path& entry)
{
    return entryTime(entry, STATX_BTIME, &statx::stx_btime);
}

// now - days x 86 400 s, saturating at the ends of the time line.
WallTimePoint cutoff(WallTimePoint now, int days)
{
    using Duration = WallTimePoint::duration;
    constexpr auto day = std::chrono::duration_cast<Duration>(std::chrono::hours(24)).count();
    const auto since = now.time_since_epoch().count();
    const __int128 cut = static_cast<__int128>(since) - static_cast<__int128>(days) * day;
    if (cut < std::numeric_limits<Duration::rep>::min()) return WallTimePoint::min();
    if (cut > std::numeric_limits<Duration::rep>::max()) return WallTimePoint::max();
    return WallTimePoint(Duration(static_cast<Duration::rep>(cut)));
}

// "<id>.wav" with an id in the form Uuid::uuidString gives, the only form a record's file has.
std::optional<std::string> recordingIdOf(std::string_view fileName)
{
    if (!fileName.ends_with(recordingExtension)) return std::nullopt;
    const std::string_view id = fileName.substr(0, fileName.size() - recordingExtension.size());
    const std::optional<platform::Uuid> uuid = platform::Uuid::parse(id);
    if (!uuid || uuid->uuidString() != id) return std::nullopt;
    return std::string(id);
}

bool isRegularFile(const fs::path& entry)
{
    std::error_code error;
    return fs::symlink_status(entry, error).type() == fs::file_type::regular;
}

bool removeEntry(const fs::path& entry)
{
    std::error_code error;
    fs::remove_all(entry, error);
    return !error;
}

// The application's folder, which holds the audio folder.
fs::path applicationFolder()
{
    return platform::Paths::applicationSupport() / "Kestrane";
}

// Where setAllAside moves the audio folder: beside it, hidden.
fs::path allAside()
{
    return applicationFolder() / ".audio-being-deleted";
}

// What setAllAside writes into the folder it moved: the ids of the records being deleted.
constexpr std::string_view deletedRecordsName = "deleted-records.json";
constexpr const char* deletedRecordsKey = "records";

fs::path deletedRecordsFile()
{
    return allAside() / deletedRecordsName;
}

// The list is read whole: far more records than any history holds.
constexpr platform::JsonLimits deletedRecordsLimits{.maximumBytes = 64 * 1024 * 1024};

DeletedRecordsList unreadableList(std::string why)
{
    return {.records = std::nullopt, .unreadable = std::move(why)};
}

// Reads what `descriptor` holds, `size` bytes or what there is, into `text`, up to a byte past
// deletedRecordsLimits so that a longer file is refused as such; false with errno set when it
// cannot be read.
bool readWhole(int descriptor, std::size_t size, std::string& text)
{
    text.resize(std::min(size, deletedRecordsLimits.maximumBytes) + 1);
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(descriptor, text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return true;
}

// The list of deleted records, or a temporary file of its write: never a recording to put back.
bool isDeletedRecordsFile(const fs::path& entry)
{
    const std::string name = entry.filename().string();
    return name == deletedRecordsName || platform::AtomicFile::temporaryFileTarget(name) == deletedRecordsName;
}

// Writes the ids of the records being deleted beside what setAllAside moved; nothing is written
// when they cannot be (an id that is not UTF-8 text, a full disk).
void writeDeletedRecords(const std::vector<std::string>& ids)
{
    try {
        const std::string text = nlohmann::json{{deletedRecordsKey, ids}}.dump();
        platform::AtomicFile::write(deletedRecordsFile(), text, platform::Paths::privateFilePermissions);
    } catch (const std::exception&) {
        // The folder then names no records, which its reader allows for.
    }
}

// Where setRecordingAside moves single recordings: beside the audio folder, hidden.
fs::path recordingsAside()
{
    return applicationFolder() / ".recordings-being-deleted";
}

std::string recordingName(std::string_view recordId)
{
    return std::string(recordId) + std::string(recordingExtension);
}

bool isThere(const fs::path& entry)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(entry, error));
}

// Moves `from` to `to`; true when it is there.
bool moveEntry(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::rename(from, to, error);
    return !error;
}

} // namespace

fs::path audioDir()
{
    const fs::path folder = applicationFolder() / "audio";
    try {
        // Owner-only: the folder keeps others from the recordings, older ones included.
        platform::Paths::createPrivateDirectories(folder);
    } catch (const fs::filesystem_error&) {
        // Writing into it fails and says so.
    }
    return folder;
}

std::optional<fs::path> audioFile(std::string_view recordId)
{
    // An id is used as a file name as it is; one that holds a separator would reach outside the folder.
    if (!TranscriptionRecord::isUsableId(recordId)) return std::nullopt;
    return audioDir() / recordingName(recordId);
}

void storeRecording(std::string_view recordId, std::span<const std::uint8_t> wav)
{
    const std::optional<fs::path> file = audioFile(recordId);
    if (!file) throw std::system_error(EINVAL, std::generic_category(), "Unusable record id");
    platform::AtomicFile::write(*file, std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()),
                                platform::Paths::privateFilePermissions);
}

bool writeRecording(std::string_view recordId, std::span<const std::uint8_t> wav)
{
    try {
        storeRecording(recordId, wav);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::optional<std::vector<std::uint8_t>> readRecording(std::string_view recordId)
{
    const std::optional<fs::path> file = audioFile(recordId);
    if (!file) return std::nullopt;
    std::ifstream in(*file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::vector<std::string> recordingIds()
{
    std::vector<std::string> ids;
    for (const fs::path& entry : listEntries(audioDir())) {
        std::optional<std::string> id = recordingIdOf(entry.filename().string());
        if (id && isRegularFile(entry)) ids.push_back(std::move(*id));
    }
    return ids;
}

std::optional<WallTimePoint> writtenAt(std::string_view recordId)
{
    const std::optional<fs::path> file = audioFile(recordId);
    if (!file) return std::nullopt;
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(*file, error);
    if (error) return std::nullopt;
    return std::chrono::time_point_cast<WallTimePoint::duration>(std::chrono::file_clock::to_sys(written));
}

int removeInterruptedWrites()
{
    int removed = 0;
    for (const fs::path& entry : listEntries(audioDir())) {
        const std::optional<std::string> target = platform::AtomicFile::temporaryFileTarget(entry.filename().string());
        if (!target || !recordingIdOf(*target) || !isRegularFile(entry)) continue;
        std::error_code error;
        if (fs::remove(entry, error)) ++removed;
    }
    return removed;
}

void deleteRecording(std::string_view recordId)
{
    if (const std::optional<fs::path> file = audioFile(recordId)) {
        std::error_code ignored;
        fs::remove(*file, ignored);
    }
}

void setAllAside(const std::optional<std::vector<std::string>>& deletedIds)
{
    const fs::path folder = audioDir();
    const fs::path aside = allAside();
    removeEntry(aside); // what an earlier deletion left, superseded by this one
    fs::rename(folder, aside);
    audioDir();
    if (deletedIds) writeDeletedRecords(*deletedIds);
}

bool putAllBack()
{
    const fs::path folder = audioDir();
    bool allBack = true;
    for (const fs::path& entry : listEntries(allAside())) {
        if (!isDeletedRecordsFile(entry)) allBack = moveEntry(entry, folder / entry.filename()) && allBack;
    }
    return allBack && removeEntry(allAside());
}

void markAllSetAsideDeleted()
{
    writeDeletedRecords({});
}

void removeAllSetAside()
{
    for (const fs::path& entry : listEntries(allAside())) {
        if (!isDeletedRecordsFile(entry)) fs::remove_all(entry);
    }
    fs::remove_all(allAside());
}

bool isAllSetAside()
{
    return isThere(allAside());
}

DeletedRecordsList recordsOfAllSetAside()
{
    const platform::FileDescriptor list(::open(deletedRecordsFile().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!list.isOpen()) {
        if (errno == ENOENT) return {};
        return unreadableList(errno == ELOOP ? std::string("a symbolic link") : std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(list.get(), &info) != 0) return unreadableList(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) {
        return unreadableList(S_ISDIR(info.st_mode) ? "a folder" : S_ISFIFO(info.st_mode) ? "a named pipe" : "not a file");
    }
    std::string text;
    if (!readWhole(list.get(), static_cast<std::size_t>(info.st_size), text)) return unreadableList(std::strerror(errno));
    try {
        return {.records = platform::parseJson(text, deletedRecordsLimits)
                               .at(deletedRecordsKey)
                               .get<std::vector<std::string>>(),
                .unreadable = {}};
    } catch (const platform::JsonError& error) {
        return unreadableList(error.what());
    } catch (const nlohmann::json::exception&) {
        return unreadableList("not a list of record ids");
    }
}

std::optional<WallTimePoint> allSetAsideAt()
{
    return entryTime(allAside(), STATX_CTIME, &statx::stx_ctime);
}

bool setRecordingAside(std::string_view recordId)
{
    const std::optional<fs::path> file = audioFile(recordId);
    if (!file || !isThere(*file)) return false;
    const fs::path aside = recordingsAside();
    platform::Paths::createPrivateDirectories(aside);
    fs::rename(*file, aside / recordingName(recordId));
    return true;
}

bool putRecordingBack(std::string_view recordId)
{
    const std::optional<fs::path> file = audioFile(recordId);
    return file && moveEntry(recordingsAside() / recordingName(recordId), *file);
}

void removeRecordingSetAside(std::string_view recordId)
{
    if (TranscriptionRecord::isUsableId(recordId)) removeEntry(recordingsAside() / recordingName(recordId));
}

std::vector<std::string> recordingsSetAside()
{
    std::vector<std::string> ids;
    for (const fs::path& entry : listEntries(recordingsAside())) {
        const std::string name = entry.filename().string();
        if (!name.ends_with(recordingExtension)) continue;
        std::string id = name.substr(0, name.size() - recordingExtension.size());
        if (TranscriptionRecord::isUsableId(id)) ids.push_back(std::move(id));
    }
    return ids;
}

bool removeRecordingsSetAside()
{
    return removeEntry(recordingsAside()) && !isThere(recordingsAside());
}

int cleanup(int olderThanDays, const platform::Clock& clock)
{
    const WallTimePoint cut = cutoff(clock.wallNow(), olderThanDays);
    int removed = 0;
    for (const fs::path& entry : listEntries(audioDir())) {
        const std::optional<WallTimePoint> created = creationDate(entry);
        if (created && *created < cut && removeEntry(entry)) ++removed;
    }
    return removed;
}

std::vector<std::uint8_t> samplesToWAV(std::span<const float> samples, std::uint32_t sampleRate)
{
    return platform::WavFile::encodePcm16Mono(samples, sampleRate);
}

} // namespace tarnwell::AudioStorage
