#pragma once

#include <filesystem>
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

} // namespace platform::AtomicFile
