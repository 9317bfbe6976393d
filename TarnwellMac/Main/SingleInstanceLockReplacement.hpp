#pragma once

#include <filesystem>
#include <string>

namespace tarnwell {

// A lock file made to take the place of an entry that is not one (see SingleInstanceLock::take):
// a new, empty file of the user's own, readable by them only, under a hidden name of its own beside
// the entry until it is swapped in. Removed, name and all, when it goes without having been
// swapped in.
class SingleInstanceLockReplacement {
public:
    // The new lock file beside the entry named `name` in the folder open at `folder`, whose path
    // is `entry`. Throws SingleInstanceLockError when it cannot be made.
    SingleInstanceLockReplacement(int folder, std::string name, std::filesystem::path entry);
    ~SingleInstanceLockReplacement();
    SingleInstanceLockReplacement(const SingleInstanceLockReplacement&) = delete;
    SingleInstanceLockReplacement& operator=(const SingleInstanceLockReplacement&) = delete;

    // Swaps the new lock file with the entry in one step and removes the entry (a symbolic link
    // itself, never what it points to; a folder only when empty). Where the entry went away
    // meanwhile, the new file takes its place unless another did. Where it was another copy's lock
    // file, held (two copies replacing the same entry at once), that file is put back. The caller
    // then looks at the place again. Throws SingleInstanceLockError when the entry cannot be
    // replaced: a folder with something in it (put back as it was), a file system that cannot swap
    // entries, or a folder the user cannot write.
    void swapIn();

private:
    // Swaps the entries named `from` and `to` in the folder; false with errno set when it cannot.
    bool exchange(const std::string& from, const std::string& to) const;
    // Whether the entry under `name` is a lock file that another copy holds.
    bool heldByAnotherCopy(const std::string& name) const;
    // Removes the entry under `name`, not what it points to; false with errno set when it cannot.
    bool remove(const std::string& name) const;
    [[noreturn]] void cannotReplace(int error) const;

    int folder_;
    std::string name_;
    std::filesystem::path entry_;
    std::string temporaryName_;
    // Whether temporaryName_ names the new lock file, for the destructor to remove.
    bool ownsTemporaryName_ = false;
};

} // namespace tarnwell
