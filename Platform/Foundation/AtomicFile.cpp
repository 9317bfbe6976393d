/*
 * Replaces files and folders so that a crash leaves either the old or the new content under the
 * final name. The order is the same throughout: flush the content, rename it, then flush the
 * folder that holds the new name. write does this through a PendingFile, whose destructor removes
 * the temporary file unless commit has renamed it. A killed process runs no destructor, so
 * removeInterruptedWrites finds such leftovers by the shape of their names, which
 * temporaryFileTarget recognises.
 */
#include "Platform/Foundation/AtomicFile.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::AtomicFile {

namespace {

// A temporary file is "." + the target's name + "." + mkstemp's six letters or digits.
constexpr std::string_view temporaryPrefix = ".";
// mkstemp needs the six X's at the very end and replaces them in place. temporaryFileTarget relies
// on the same layout, so the two must change together.
constexpr std::string_view temporarySuffixTemplate = ".XXXXXX";

// The temporary file until it is renamed into place.
class PendingFile {
public:
    // For "data/a.json" the template is "data/.a.json.XXXXXX". Staying in the target's folder
    // keeps the rename within one file system, where it is atomic. If mkstemp fails the
    // constructor throws, the destructor does not run, and there is no file to remove.
    explicit PendingFile(const std::filesystem::path& target)
        : path_((target.parent_path() /
                 (std::string(temporaryPrefix) + target.filename().string() + std::string(temporarySuffixTemplate)))
                    .string())
    {
        fd_ = ::mkstemp(path_.data());
        if (fd_ < 0) {
            fail("create a temporary file for", target);
        }
    }
    // After a successful commit fd_ is -1 and renamed_ is true, so nothing happens here; after a
    // failure at any step the temporary file goes.
    ~PendingFile()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!renamed_) {
            ::unlink(path_.c_str());
        }
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    void writeAll(std::string_view contents, const std::filesystem::path& target)
    {
        while (!contents.empty()) {
            // One call may take only part of the data: if 4 of 10 bytes are written, the loop goes
            // on with the other 6.
            const auto written = ::write(fd_, contents.data(), contents.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written < 0) {
                fail("write", target);
            }
            contents.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    void commit(const std::filesystem::path& target, std::filesystem::perms permissions)
    {
        // mkstemp creates the file for its owner only. fchmod sets exactly the given bits, without
        // applying the umask.
        if (::fchmod(fd_, static_cast<mode_t>(permissions)) != 0) {
            fail("set the permissions of", target);
        }
        // Must come before the rename, or a power cut could leave the new name on a file whose
        // contents never reached the disk.
        if (::fsync(fd_) != 0) {
            fail("flush", target);
        }
        // Cleared before closing so that the destructor does not close the descriptor again, even
        // when close reports an error.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) {
            fail("close", target);
        }
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            fail("rename into place", target);
        }
        renamed_ = true;
    }

private:
    [[noreturn]] static void fail(const std::string& step, const std::filesystem::path& target)
    {
        throw std::system_error(errno, std::generic_category(), "Cannot " + step + " " + target.string());
    }

    std::string path_;
    int fd_ = -1;
    bool renamed_ = false;
};

void syncFolder(const std::filesystem::path& folder)
{
    // A target given without a folder has an empty parent path, which stands for the current
    // folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // best effort: the rename has already happened
        ::close(fd);
    }
}

} // namespace

std::optional<std::string> temporaryFileTarget(std::string_view fileName)
{
    const std::size_t affixes = temporaryPrefix.size() + temporarySuffixTemplate.size();
    // The affixes take 1 + 7 = 8 characters, so a name of 8 or fewer has no room for a target
    // name.
    if (fileName.size() <= affixes || !fileName.starts_with(temporaryPrefix)) {
        return std::nullopt;
    }
    const std::string_view suffix = fileName.substr(fileName.size() - temporarySuffixTemplate.size());
    const bool random = suffix.front() == temporarySuffixTemplate.front() &&
                        std::all_of(suffix.begin() + 1, suffix.end(),
                                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    if (!random) {
        return std::nullopt;
    }
    // ".a.json.Ab12Cd" has 14 characters; dropping the first and the last seven leaves the 6 of
    // "a.json".
    return std::string(fileName.substr(temporaryPrefix.size(), fileName.size() - affixes));
}

int removeInterruptedWrites(const std::filesystem::path& folder)
{
    int removed = 0;
    std::error_code error;
    // A folder that cannot be opened sets error, and the loop ends with a count of 0. Errors on
    // single entries go to entryError, so they do not stop the walk.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code entryError;
        // is_regular_file follows links, so a link to a regular file has to be ruled out
        // separately.
        if (!temporaryFileTarget(entry->path().filename().string()) || !entry->is_regular_file(entryError) ||
            entry->is_symlink(entryError)) {
            continue;
        }
        if (std::filesystem::remove(entry->path(), entryError)) ++removed;
    }
    return removed;
}

void sync(const std::filesystem::path& entry)
{
    // Read-only access is enough for fsync and also works for folders, which cannot be opened for
    // writing.
    const int fd = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot open " + entry.string() + " to flush it");
    }
    const int result = ::fsync(fd);
    // Saved at once, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        throw std::system_error(error, std::generic_category(), "Cannot flush " + entry.string());
    }
}

void syncTree(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // Opening a link would flush its target, which may lie outside the tree or not exist.
        if (!entry.is_symlink()) {
            sync(entry.path());
        }
    }
    sync(folder);
}

void durableRename(const std::filesystem::path& from, const std::filesystem::path& to)
{
    sync(from);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "Cannot rename " + from.string() + " to " + to.string());
    }
    syncFolder(to.parent_path());
}

void durableExchange(const std::filesystem::path& from, const std::filesystem::path& to)
{
    sync(from);
    // RENAME_EXCHANGE needs both paths to exist, and fails rather than acting as a plain rename.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "Cannot swap " + from.string() + " with " + to.string());
    }
    syncFolder(to.parent_path());
    // The swap changes an entry in each parent folder, so both are flushed, but a shared parent
    // only once.
    if (from.parent_path() != to.parent_path()) {
        syncFolder(from.parent_path());
    }
}

void write(const std::filesystem::path& file, std::string_view contents, std::filesystem::perms permissions)
{
    PendingFile pending(file);
    pending.writeAll(contents, file);
    pending.commit(file, permissions);
    syncFolder(file.parent_path());
}

} // namespace platform::AtomicFile
