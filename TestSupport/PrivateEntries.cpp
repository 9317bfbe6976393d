/*
 * Compares the mode of a path, and of everything below it when it is a folder, with the mode set
 * for the application's own data, and collects a line for each entry that differs.
 */
#include "TestSupport/PrivateEntries.hpp"

#include "Platform/Foundation/Paths.hpp"

#include <sstream>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Adds `entry` to `wrong` unless its mode is the private one for its kind.
void judge(const fs::path& entry, std::vector<std::string>& wrong)
{
    // A missing entry gives a not-found status here, not an exception.
    const auto status = fs::symlink_status(entry);
    if (!fs::exists(status)) {
        wrong.push_back(entry.string() + " missing");
        return;
    }
    // perms::all is 0777, so set-user-ID, set-group-ID and sticky bits are left out of the
    // comparison.
    const auto mode = status.permissions() & fs::perms::all;
    const auto expected =
        fs::is_directory(status) ? platform::Paths::privateFolderPermissions : platform::Paths::privateFilePermissions;
    if (mode != expected) {
        std::ostringstream line;
        line << entry.string() << ' ' << std::oct << static_cast<unsigned>(mode);
        wrong.push_back(line.str());
    }
}

} // namespace

std::vector<std::string> entriesNotPrivate(const fs::path& path)
{
    std::vector<std::string> wrong;
    judge(path, wrong);
    if (fs::is_directory(fs::symlink_status(path))) {
        for (const auto& entry : fs::recursive_directory_iterator(path)) judge(entry.path(), wrong);
    }
    return wrong;
}

} // namespace testsupport
