/*
 * Works out the per-user folders from environment variables with fixed fallbacks, and creates or
 * tightens folders so that group and others have no access. The lookups return paths without
 * creating them, so a caller that needs a private folder must create it separately. The space
 * queries accept paths that do not exist yet by asking about the nearest folder above them.
 * Failures surface as exceptions in folder creation, and as an empty result, false or an error
 * code elsewhere.
 */
#include "Platform/Foundation/Paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace platform::Paths {
namespace {

// The XDG base-directory rules ignore relative paths.
std::optional<std::filesystem::path> absoluteVariable(const Env& env, const std::string& name)
{
    const auto value = env.nonEmpty(name);
    if (!value) {
        return std::nullopt;
    }
    std::filesystem::path path(*value);
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    return path;
}

// Makes `folder` and the missing folders above it with privateFolderPermissions. Folders that
// exist are left as they are: above the application's own there are the user's (the home folder,
// ~/.local/share), whose modes are not ours to change. False when `folder` existed; throws
// std::filesystem::filesystem_error when a level cannot be made.
bool makeMissingLevels(const std::filesystem::path& folder)
{
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) {
        return false;
    }
    const auto parent = folder.parent_path();
    // The parent of "/" is "/" itself and the parent of a bare name is empty; both end the
    // recursion. For /a/b/c where only /a exists, b is made first and then c.
    if (!parent.empty() && parent != folder) {
        makeMissingLevels(parent);
    }
    if (::mkdir(folder.c_str(), static_cast<mode_t>(privateFolderPermissions)) == 0) {
        return true;
    }
    // Saved at once, since later calls may overwrite errno.
    const int made = errno;
    if (made != EEXIST) {
        throw std::filesystem::filesystem_error("cannot create a private folder", folder,
                                                std::error_code(made, std::generic_category()));
    }
    // The name can exist because another process made the folder since the first check, which is
    // fine, or because something other than a folder has it, which is an error.
    if (!std::filesystem::is_directory(folder, error)) {
        throw std::filesystem::filesystem_error("cannot create a private folder", folder,
                                                std::make_error_code(std::errc::not_a_directory));
    }
    return false;
}

std::filesystem::path homeFromPasswordDatabase()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size, hence the fallback.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // A user without an entry yields return code 0 with a null result, so both are checked. The
    // home string lies in the buffer and is copied into the returned path before the buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr) {
        return result->pw_dir;
    }
    return "/";
}

// `path`, else the nearest folder above it that exists.
std::filesystem::path nearestExisting(const std::filesystem::path& path)
{
    std::error_code error;
    auto existing = path.empty() ? std::filesystem::path(".") : path;
    // Stops at the root, which has no relative part. /data/x/y gives /data when neither x nor y
    // exists.
    while (!std::filesystem::exists(existing, error) && existing.has_relative_path()) {
        existing = existing.parent_path();
    }
    return existing;
}

} // namespace

std::filesystem::path home(const Env& env)
{
    if (const auto value = env.nonEmpty("HOME")) {
        return *value;
    }
    return homeFromPasswordDatabase();
}

std::filesystem::path applicationSupport(const Env& env)
{
    // This variable wins over XDG_DATA_HOME and may be relative: it is resolved against the
    // current directory, or used as given if that fails.
    if (const auto root = env.nonEmpty("TARNWELL_DATA_ROOT")) {
        std::error_code error;
        auto absolute = std::filesystem::absolute(*root, error);
        return error ? std::filesystem::path(*root) : absolute;
    }
    if (auto data = absoluteVariable(env, "XDG_DATA_HOME")) {
        return *data;
    }
    return home(env) / ".local" / "share";
}

std::filesystem::path configHome(const Env& env)
{
    if (auto config = absoluteVariable(env, "XDG_CONFIG_HOME")) {
        return *config;
    }
    return home(env) / ".config";
}

std::filesystem::path temporary(const Env& env)
{
    if (const auto value = env.nonEmpty("TMPDIR")) {
        return *value;
    }
    return "/tmp";
}

std::optional<std::uintmax_t> freeSpace(const std::filesystem::path& path)
{
    std::error_code error;
    const auto space = std::filesystem::space(nearestExisting(path), error);
    // The available figure leaves out blocks reserved for privileged users. An empty result means
    // the query failed, not that the disk is full.
    return error ? std::nullopt : std::optional<std::uintmax_t>(space.available);
}

// The same error code reports a lack of data blocks and a lack of file entries, so the counts
// decide. With 1000 entries in total, 0 available and 50 blocks available the answer is true; with
// 0 blocks available it is false.
bool isOutOfFiles(const std::filesystem::path& path, std::error_code error)
{
    if (error != std::errc::no_space_on_device) {
        return false;
    }
    struct statvfs counts {};
    if (::statvfs(nearestExisting(path).c_str(), &counts) != 0) {
        return false;
    }
    // A file system without a fixed number of entries reports none at all.
    return counts.f_files != 0 && counts.f_favail == 0 && counts.f_bavail != 0;
}

void createPrivateDirectories(const std::filesystem::path& folder)
{
    if (makeMissingLevels(folder)) {
        return;
    }
    std::error_code error;
    // An existing folder may have wider permissions, so it is tightened here; the folders above it
    // keep theirs.
    restrictToOwner(folder, error);
    if (error) {
        throw std::filesystem::filesystem_error("cannot make a folder private", folder, error);
    }
}

void restrictToOwner(const std::filesystem::path& entry, std::error_code& error)
{
    error.clear();
    // Looks at the entry itself rather than a link's target. Links are left alone because changing
    // permissions would follow them to the target.
    const auto status = std::filesystem::symlink_status(entry, error);
    if (error || !std::filesystem::exists(status) || std::filesystem::is_symlink(status)) {
        // A missing entry counts as success, as there is nothing to restrict.
        if (error == std::errc::no_such_file_or_directory) {
            error.clear();
        }
        return;
    }
    constexpr auto others = std::filesystem::perms::group_all | std::filesystem::perms::others_all;
    // Mode 0755 becomes 0700 and 0644 becomes 0600; an entry already without group and other bits
    // is not touched.
    if ((status.permissions() & others) != std::filesystem::perms::none) {
        std::filesystem::permissions(entry, others, std::filesystem::perm_options::remove, error);
    }
}

} // namespace platform::Paths
