#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/Security/Keychain.hpp"

namespace platform {

// The suffix of a file store whose items were all copied into the Secret Service.
inline constexpr std::string_view transferredSuffix = ".moved-to-secret-service";

// What became of a file store left beside a data folder that uses the Secret Service.
enum class FileStoreTransfer {
    nothingToMove, // no file, a file without items (left as it is), or one that cannot be parsed
    moved,         // every item is in the service, read back the same; the file kept aside
    kept,          // the file is left where it is (the log says why); tried again at the next start
};

// Moves the items of `file` (a file store an earlier version left behind when it switched this
// data folder to the Secret Service) into `service`, never overwriting what the service holds:
// only when every item of the file is either missing from the service or held there the same
// (data and attributes), and every lookup answered, the missing ones are added and read back,
// and only when each reads back the same is the file moved aside to "<file>.moved-to-secret-service".
// An item the service holds otherwise (a device identity made since, say), a lookup that fails (a
// locked keyring), an add refused or a copy that reads back otherwise keeps the file, with a log
// line. A file that cannot be parsed is kept aside as the file store keeps it ("<file>.corrupt")
// and nothing is copied. Nothing is deleted; no secret is logged.
FileStoreTransfer transferFileStore(const std::filesystem::path& file, Keychain& service,
                                    const std::string& defaultAccessGroup);

} // namespace platform
