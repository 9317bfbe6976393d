#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::AtomicFile {

// Writes `contents` to a temporary file beside `file`, flushes it to disk and renames it over
// `file`: a crash leaves the old file or the new one, never a torn one. The folder must exist.
// Throws std::system_error naming the step and the file; the temporary file is removed then.
void write(const std::filesystem::path& file, std::string_view contents,
           std::filesystem::perms permissions = std::filesystem::perms::owner_read |
                                                std::filesystem::perms::owner_write |
                                                std::filesystem::perms::group_read |
                                                std::filesystem::perms::others_read);

// The name of the file that a temporary file of `write` named `fileName` was to become: write's
// temporary files are hidden, named after their target with a random suffix. None for any other
// name. A kill during `write` leaves such a file behind.
std::optional<std::string> temporaryFileTarget(std::string_view fileName);

// Removes the temporary files that writes killed before their rename left in `folder` (not below
// it): the regular files that temporaryFileTarget names, which may hold all that was being saved.
// Not while a write to the folder runs. Returns how many were removed; a missing folder has none,
// and a file that cannot be removed is left and not counted.
int removeInterruptedWrites(const std::filesystem::path& folder);

// Flushes a file's or a folder's contents to disk. Throws std::system_error naming it.
void sync(const std::filesystem::path& entry);

// sync for `folder`, every file and folder below it, then the folder itself, so that a rename
// that marks it complete comes after all of it is on disk. Throws std::system_error.
void syncTree(const std::filesystem::path& folder);

// Renames `from` (a file, or a folder flushed with syncTree) over `to` after flushing it, then
// flushes the folder holding `to`: once this returns, a power cut leaves the whole of it under
// `to`. Throws std::system_error naming the step; `from` stays where it was then.
void durableRename(const std::filesystem::path& from, const std::filesystem::path& to);

// Swaps `from` (flushed with syncTree) and the existing `to` in one step, then flushes the folder
// holding them: at no moment is `to` missing or half of either, and the old `to` is left at `from`
// for the caller to remove. Throws std::system_error naming the step, both left as they were;
// its code is EINVAL or ENOSYS where the file system cannot swap.
void durableExchange(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace platform::AtomicFile
