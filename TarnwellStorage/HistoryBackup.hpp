#pragma once

#include "Platform/Database/Database.hpp"
#include "Platform/Foundation/Dates.hpp"
#include "Platform/Foundation/Paths.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// The copy of the history database taken at each start, before the process changes it (only the
// purges an earlier run left come first, see DatabaseManager): the file and its "-wal" and "-shm"
// companions, named "tarnwell.sqlite" plus the suffix, in a folder of "backups" beside the file
// named by the UTC time stamp with ":" replaced by "-". Nothing here throws: a backup never stops the opening.
//
// Backups are owner-only like the database: folders 0700, files 0600 (older ones are tightened
// when the backups are pruned).
//
// A copy is written into a hidden temporary folder, checked with SQLite's quick check, and renamed
// to its name only when complete, so a backup cut short is never taken for one. A copy that fails
// the check, or whose database then fails to open, is renamed with `damagedSuffix`: damaged
// copies do not count among the `keptCount` newest backups, and only the newest of them is kept,
// so a damaged database opened again and again never pushes the good backups out.
class HistoryBackup {
public:
    // Bytes free at a folder; none when they cannot be told.
    using FreeSpace = std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)>;

    static constexpr std::size_t keptCount = 3;
    // Space a backup leaves free for the database itself to open and grow.
    static constexpr std::uintmax_t freeSpaceReserve = platform::Paths::reservedFreeBytes;
    static constexpr std::string_view damagedSuffix = ".damaged";
    static constexpr std::string_view temporarySuffix = ".incomplete";
    // The database file's own suffix and its companions'.
    static constexpr std::array<std::string_view, 3> fileSuffixes{"", "-wal", "-shm"};

    // Copies `dbPath` when a file is there. No copy is made, with a log line, when the time
    // stamp's folder exists already (a second start in the same second) or when the copy would
    // leave less than `freeSpaceReserve` free; "[DatabaseManager] Backup created: <folder>
    // (<bytes of the database file> bytes)" is printed only when a copy was made.
    HistoryBackup(const std::string& dbPath, platform::Dates::TimePoint now,
                  const FreeSpace& freeSpace = systemFreeSpace);

    // The database opened: keeps the newest backups as described above and removes the rest,
    // leftovers of cut backups included.
    void prune() const;
    // The database failed to open: this start's copy is marked damaged, then the backups are pruned.
    void markFailedToOpen();

    // This start's copy; none when no copy was made.
    const std::optional<std::filesystem::path>& copy() const noexcept { return copy_; }

    // Removes the backups of the database at `dbPath`, the whole folder with every copy in it;
    // nothing when there is none. Unlike the rest, throws std::filesystem::filesystem_error when
    // something cannot be removed: a deletion of the history must not leave a copy silently.
    static void removeAll(const std::string& dbPath);
    // Runs `change` on a connection to the copy in each backup folder, for a deletion that must
    // reach the copies too; the copy's log is folded into it when the connection closes. A copy
    // another connection holds is waited for up to SQLite's busy timeout. A folder whose copy
    // cannot be opened or changed (its database file missing, damaged, read-only; the change
    // throws platform::DatabaseError) is removed whole; folders holding no copy are left. A copy
    // still busy after the wait is left as it was and, once every other folder is done, its
    // platform::DatabaseError (SQLITE_BUSY or SQLITE_LOCKED) is thrown. Throws
    // std::filesystem::filesystem_error when the backups cannot be listed or such a folder cannot
    // be removed.
    static void changeAll(const std::string& dbPath, const std::function<void(platform::Database&)>& change);

    static std::optional<std::uintmax_t> systemFreeSpace(const std::filesystem::path& folder);

private:
    enum class CopyOutcome { failed, damaged, sound };

    // Copies the file and its companions into a fresh `temporary` folder and checks the copy.
    CopyOutcome copyInto(const std::filesystem::path& temporary) const;

    std::string dbPath_;
    std::filesystem::path backups_;
    std::optional<std::filesystem::path> copy_;
};

} // namespace tarnwell
