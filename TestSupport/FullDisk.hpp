#pragma once

// A disk that fills up, or a quota that runs out, in the middle of a download: the library
// `fullDiskLibrary`, preloaded into a program, lets fwrite() put `room` more bytes into the files
// below a folder the environment names, then fails each write there as the kernel does on a full
// disk: short, with errno the number the environment gives (ENOSPC, EDQUOT). Other files are written
// as usual.

#include "TestSupport/Preload.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport::FullDisk {

// The environment entries the library reads.
inline constexpr const char* folderVariable = "TARNWELL_FULL_DISK_FOLDER";
inline constexpr const char* roomVariable = "TARNWELL_FULL_DISK_ROOM";
inline constexpr const char* errorVariable = "TARNWELL_FULL_DISK_ERROR";

// Built beside the test programs that preload it.
inline constexpr std::string_view fullDiskLibrary = "libtarnwell_full_disk.so";

// The entries that give a program a disk that holds `room` more bytes below `folder`, then fails
// with `error`.
inline std::vector<std::string> environment(const std::filesystem::path& folder, std::uint64_t room, int error)
{
    return {Preload::environmentEntry(fullDiskLibrary), std::string(folderVariable) + "=" + folder.string(),
            std::string(roomVariable) + "=" + std::to_string(room),
            std::string(errorVariable) + "=" + std::to_string(error)};
}

} // namespace testsupport::FullDisk
