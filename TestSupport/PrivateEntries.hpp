#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// `path` and, when it is a folder, every entry below it, whose mode is not that of the
// application's data (platform::Paths::privateFolderPermissions for a folder,
// privateFilePermissions for anything else), each as "<path> <octal mode>"; empty when all are
// their owner's only. A symbolic link is judged by its own mode, never followed. A missing `path`
// is "<path> missing".
std::vector<std::string> entriesNotPrivate(const std::filesystem::path& path);

} // namespace testsupport
