#pragma once

#include "Platform/Hub/HubProgress.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

class HubApi;

// A repository that no hub publishes but that this machine makes from repositories a hub does,
// e.g. model folders converted from a public checkpoint. The client answers listings of it from
// files() and snapshots of it by make(), without asking the hub for the repository itself.
class HubRepositoryRecipe {
public:
    virtual ~HubRepositoryRecipe() = default;

    // The repository paths of every file the made repository holds, made yet or not.
    virtual std::vector<std::string> files() const = 0;

    // Whether the file `path` below `location` counts as made, a cheap check that runs at every
    // snapshot: by default a regular file that is not empty, so a folder of empty files is made
    // again. Recipes that know their files' sizes check those.
    virtual bool isMade(const std::filesystem::path& location, const std::string& path) const
    {
        std::error_code error;
        const auto file = location / path;
        return std::filesystem::is_regular_file(file, error) && std::filesystem::file_size(file, error) > 0 && !error;
    }

    // Makes the files `paths` (some of files()) below `location`, fetching its sources through
    // `hub`, which must outlive the task. `progress` (which may be empty) reports the whole of the
    // work, fetching and making, as one count, on any thread, one call at a time; it must own what it
    // touches, as making may run on a little after a cancellation. File work and making run on
    // `fileWork`: no thread waits on the hub.
    // Throws what fails (the hub's errors, the recipe's own); a file under its path is complete,
    // whether make() ends in an error or not. platform::CancellationError once the task is cancelled.
    virtual Task<void> make(const HubApi& hub, std::vector<std::string> paths, std::filesystem::path location,
                            HubProgressHandler progress, Executor& fileWork) const = 0;
};

} // namespace platform
