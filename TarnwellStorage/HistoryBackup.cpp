#include "TarnwellStorage/HistoryBackup.hpp"

#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/Foundation/Paths.hpp"

#include "Platform/Database/Database.hpp"
#include "Platform/Database/DatabaseConfiguration.hpp"
#include "Platform/Database/DatabaseError.hpp"
#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/Logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <system_error>
#include <vector>

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

constexpr auto kSuffixes = HistoryBackup::fileSuffixes;
// The copies carry the default file's name whatever the database file is called.
constexpr std::string_view kCopyName = "tarnwell.sqlite";

const platform::Logger& log()
{
    static const platform::Logger logger("com.tarnwell.core", "backup");
    return logger;
}

// A copied file reaches the disk before its folder gets its final name.
bool syncFile(const fs::path& file)
{
    const platform::FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    return descriptor.get() >= 0 && ::fsync(descriptor.get()) == 0;
}

// SQLite's quick check of a copy, opened read-only so that the check leaves the companions as
// they were copied.
bool passesQuickCheck(const fs::path& copy)
{
    try {
        platform::Database database(copy.string(), platform::Database::OpenMode::readOnly,
                                    std::chrono::milliseconds(0));
        return database.fetchValue<std::string>("PRAGMA quick_check") == std::optional<std::string>("ok");
    } catch (const platform::DatabaseError&) {
        return false;
    }
}

fs::path backupsFolder(const std::string& dbPath)
{
    return fs::path(dbPath).parent_path() / "backups";
}

fs::path damagedName(const fs::path& folder)
{
    auto name = folder;
    name += std::string(HistoryBackup::damagedSuffix);
    return name;
}

// Deletes every folder after the first `kept` in descending name order.
void keepNewest(std::vector<std::string> names, std::size_t kept, const fs::path& backups)
{
    std::sort(names.begin(), names.end(), std::greater<>());
    for (std::size_t index = kept; index < names.size(); ++index) {
        std::error_code error;
        fs::remove_all(backups / names[index], error);
    }
}

// A backup folder and the files in it, as an older start may have left them readable by others.
void restrictTreeToOwner(const fs::path& folder)
{
    std::error_code error;
    platform::Paths::restrictToOwner(folder, error);
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code ignored;
        platform::Paths::restrictToOwner(entry->path(), ignored);
    }
}

bool holdsCopyFile(const fs::path& folder)
{
    return std::any_of(kSuffixes.begin(), kSuffixes.end(), [&](std::string_view suffix) {
        std::error_code error;
        return fs::exists(folder / (std::string(kCopyName) + std::string(suffix)), error);
    });
}

// Runs `change` on the copy in `folder`, waiting up to the busy timeout for another connection
// that holds it; false when it has no database file or the change failed. Rethrows the
// platform::DatabaseError of a copy still busy after that wait.
bool changeCopy(const fs::path& folder, const std::function<void(platform::Database&)>& change)
{
    const fs::path copy = folder / kCopyName;
    std::error_code error;
    if (!fs::is_regular_file(copy, error)) {
        return false;
    }
    try {
        platform::Database database(copy.string(), platform::Database::OpenMode::readWrite,
                                    platform::DatabaseConfiguration().busyTimeout);
        change(database);
        return true;
    } catch (const platform::DatabaseError& failure) {
        if (failure.isBusy()) {
            throw;
        }
        return false;
    }
}

} // namespace

HistoryBackup::HistoryBackup(const std::string& dbPath, platform::Dates::TimePoint now, const FreeSpace& freeSpace)
    : dbPath_(dbPath), backups_(backupsFolder(dbPath))
{
    std::error_code error;
    if (!fs::exists(dbPath_, error)) {
        return;
    }
    try {
        platform::Paths::createPrivateDirectories(backups_);
    } catch (const fs::filesystem_error&) {
        // The copy below fails and says so.
    }
    std::string stamp = platform::Dates::iso8601(now);
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    const fs::path folder = backups_ / stamp;
    if (fs::exists(folder, error) || fs::exists(damagedName(folder), error)) {
        log().notice("History backup %{public}s skipped: a backup of that second exists", stamp);
        return;
    }

    std::uintmax_t bytes = 0;
    for (const auto suffix : kSuffixes) {
        std::error_code sizeError;
        const auto size = fs::file_size(dbPath_ + std::string(suffix), sizeError);
        bytes += sizeError ? 0 : size;
    }
    const auto available = freeSpace(backups_);
    if (!available || *available < bytes + freeSpaceReserve) {
        log().error("History backup %{public}s skipped: it needs %{public}s bytes and must leave %{public}s free; "
                    "%{public}s bytes are free",
                    stamp, std::to_string(bytes), std::to_string(freeSpaceReserve),
                    available ? std::to_string(*available) : std::string("an unknown number of"));
        return;
    }

    const fs::path temporary = backups_ / ("." + stamp + std::string(temporarySuffix));
    const auto outcome = copyInto(temporary);
    const fs::path destination = outcome == CopyOutcome::sound ? folder : damagedName(folder);
    if (outcome != CopyOutcome::failed) {
        fs::rename(temporary, destination, error);
    }
    if (outcome == CopyOutcome::failed || error) {
        fs::remove_all(temporary, error);
        log().error("History backup %{public}s could not be written; no copy was kept", stamp);
        return;
    }
    copy_ = destination;
    if (outcome == CopyOutcome::damaged) {
        log().error("History backup %{public}s fails SQLite's quick check; kept apart as damaged", stamp);
    }
    const auto size = fs::file_size(dbPath_, error);
    platform::Console::write("[DatabaseManager] Backup created: " + stamp + " (" +
                             std::to_string(error ? std::uintmax_t{0} : size) + " bytes)");
}

HistoryBackup::CopyOutcome HistoryBackup::copyInto(const fs::path& temporary) const
{
    std::error_code error;
    fs::remove_all(temporary, error); // left by a start in the same second that was cut short
    try {
        platform::Paths::createPrivateDirectories(temporary);
    } catch (const fs::filesystem_error&) {
        return CopyOutcome::failed;
    }
    std::vector<fs::path> absent;
    for (const auto suffix : kSuffixes) {
        const fs::path source = dbPath_ + std::string(suffix);
        const fs::path target = temporary / (std::string(kCopyName) + std::string(suffix));
        if (!fs::exists(source, error)) {
            absent.push_back(target);
            continue;
        }
        if (!fs::copy_file(source, target, error) || !syncFile(target)) {
            return CopyOutcome::failed;
        }
    }
    const bool sound = passesQuickCheck(temporary / kCopyName);
    // The check's connection creates the companions it needs; the copy keeps only what was there.
    for (const auto& companion : absent) {
        fs::remove(companion, error);
    }
    return sound ? CopyOutcome::sound : CopyOutcome::damaged;
}

void HistoryBackup::prune() const
{
    std::error_code error;
    std::vector<std::string> sound;
    std::vector<std::string> damaged;
    for (fs::directory_iterator entry(backups_, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code statusError;
        if (!entry->is_directory(statusError)) {
            continue; // files in the folder are never touched
        }
        restrictTreeToOwner(entry->path());
        const std::string name = entry->path().filename().string();
        if (name.starts_with('.') && name.ends_with(temporarySuffix)) {
            fs::remove_all(entry->path(), statusError); // a backup that was cut short
        } else {
            (name.ends_with(damagedSuffix) ? damaged : sound).push_back(name);
        }
    }
    if (error) {
        return;
    }
    keepNewest(std::move(sound), keptCount, backups_);
    keepNewest(std::move(damaged), 1, backups_);
}

void HistoryBackup::markFailedToOpen()
{
    if (copy_ && !copy_->filename().string().ends_with(damagedSuffix)) {
        std::error_code error;
        const auto damaged = damagedName(*copy_);
        fs::rename(*copy_, damaged, error);
        if (!error) {
            copy_ = damaged;
        }
    }
    prune();
}

void HistoryBackup::removeAll(const std::string& dbPath)
{
    fs::remove_all(backupsFolder(dbPath));
}

void HistoryBackup::changeAll(const std::string& dbPath, const std::function<void(platform::Database&)>& change)
{
    const fs::path backups = backupsFolder(dbPath);
    std::error_code error;
    if (!fs::exists(backups, error)) {
        return;
    }
    std::vector<fs::path> folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(backups)) {
        if (entry.is_directory(error) && holdsCopyFile(entry.path())) {
            folders.push_back(entry.path());
        }
    }
    std::optional<platform::DatabaseError> stillBusy;
    for (const fs::path& folder : folders) {
        try {
            if (!changeCopy(folder, change)) {
                log().notice("History backup %{public}s could not be changed and is removed",
                             folder.filename().string());
                fs::remove_all(folder);
            }
        } catch (const platform::DatabaseError& busy) {
            // Only in use: the backup is the user's safety copy, so it stays, and the change is due again.
            log().notice("History backup %{public}s is in use and is kept unchanged: %{public}s",
                         folder.filename().string(), busy.what());
            stillBusy.emplace(busy);
        }
    }
    if (stillBusy) {
        throw *stillBusy;
    }
}

std::optional<std::uintmax_t> HistoryBackup::systemFreeSpace(const fs::path& folder)
{
    return platform::Paths::freeSpace(folder);
}

} // namespace tarnwell
