#pragma once

#include "Platform/Foundation/Env.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace platform::Paths {

// The user's home folder: $HOME, else the password database entry.
std::filesystem::path home(const Env& env = Env::process());

// Where the application keeps its data: $TARNWELL_DATA_ROOT when set (tests and portable runs),
// else $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path applicationSupport(const Env& env = Env::process());

// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configHome(const Env& env = Env::process());

// $TMPDIR, else /tmp.
std::filesystem::path temporary(const Env& env = Env::process());

// The modes of the application's data (history, backups, recordings, secrets, models): readable by
// its owner only, whichever part of the application writes it first.
inline constexpr std::filesystem::perms privateFolderPermissions = std::filesystem::perms::owner_all;
inline constexpr std::filesystem::perms privateFilePermissions =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Space every large write (a download, a backup) leaves free on the disk of the application's data,
// so that the history can still open and grow.
inline constexpr std::uintmax_t reservedFreeBytes = 64ULL * 1024 * 1024;

// Bytes that can still be written at `path` (its nearest existing folder when it does not exist
// yet); none when the file system cannot tell.
std::optional<std::uintmax_t> freeSpace(const std::filesystem::path& path);

// Whether a write at `path` refused with `error` was refused for want of a file entry (an inode):
// ENOSPC where the file system (at the nearest existing folder) has bytes free but no file entry
// left for this user. Freeing bytes does not cure it; removing files does. False for any other
// error, and where the file system cannot tell.
bool isOutOfFiles(const std::filesystem::path& path, std::error_code error);

// Creates `folder` and the missing folders above it with privateFolderPermissions, and takes
// group's and others' access away from `folder` when it existed with it. Throws
// std::filesystem::filesystem_error when a folder cannot be made or restricted.
void createPrivateDirectories(const std::filesystem::path& folder);

// Takes group's and others' access away from an existing file or folder (a symbolic link is left
// alone); nothing when there is none. Sets `error` when the mode cannot be changed.
void restrictToOwner(const std::filesystem::path& entry, std::error_code& error);

} // namespace platform::Paths
