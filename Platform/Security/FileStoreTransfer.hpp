#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Security/Keychain.hpp"

namespace platform {

// The suffix an earlier version gave a file store once its items were all in the Secret Service,
// keeping the whole file (then "-2", "-3", ... when the name was taken).
inline constexpr std::string_view transferredSuffix = ".moved-to-secret-service";

// What became of a file store left beside a data folder that uses the Secret Service.
enum class FileStoreTransfer {
    nothingToMove, // no file, a file without items (left as it is), or one that cannot be parsed
    moved,         // every item is in the service, read back the same; the file removed
    conflicting,   // the items the service holds otherwise are all the file holds now; the rest moved
    kept,          // the file is left as it is (the log says why); tried again at the next start
};

// Moves the items of `file` (a file store an earlier version left behind when it switched this
// data folder to the Secret Service) into `service`, never overwriting what the service holds.
// Only when every lookup answered, the items the service lacks are added and read back; each item
// the service then holds the same (data and attributes) is taken out of the file, and a file left
// without items is removed, so that no secret stays on disk once the service holds it.
// An item the service holds otherwise (a device identity made since, say) stays in the file, alone,
// with a log line: `conflicting`. A lookup that fails (a locked keyring), an add refused or a copy
// that reads back otherwise keeps the file as it is, with a log line: `kept`, as is a file that
// cannot be rewritten or removed. A file that cannot be parsed is kept aside as the file store
// keeps it ("<file>.corrupt") and nothing is copied. No secret is logged.
FileStoreTransfer transferFileStore(const std::filesystem::path& file, Keychain& service,
                                    const std::string& defaultAccessGroup);

// `file` and the copies of it an earlier version kept aside ("<file>.moved-to-secret-service",
// "-2", ...) that exist, `file` first, then the copies oldest first.
std::vector<std::filesystem::path> leftFileStores(const std::filesystem::path& file);

// transferFileStore for `file`, then removes each copy an earlier version kept aside: such a copy
// was made only once the service held every item the same, so whatever it holds that the service
// no longer holds was deleted there since (a key the user removed, an identity gone with its
// account) and must not come back. A copy that cannot be removed is logged and tried at the next start.
void transferFileStores(const std::filesystem::path& file, Keychain& service, const std::string& defaultAccessGroup);

} // namespace platform
