#pragma once

#include <filesystem>

namespace testsupport {

// A folder made read-only for a scope, with the files in it read-only too, as a read-only mount
// shows them; writable by its owner again afterwards, so that it can be removed.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::filesystem::path& folder) : folder_(folder)
    {
        namespace fs = std::filesystem;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            fs::permissions(entry.path(), fs::perms::owner_read);
        }
        fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    }
    ~ReadOnlyFolder()
    {
        std::error_code ignored;
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    std::filesystem::path folder_;
};

} // namespace testsupport
