#pragma once

#include <exception>

namespace platform {

// What kind of failure a fetch from the model hub met, as a user is told it.
enum class HubFailureKind {
    diskFull,           // HubError notEnoughSpace: the disk is full or the quota spent
    noRoomForFiles,     // HubError noRoomForFiles: bytes are free, but no file entry (inode) is
    malformed,          // HubError malformedFile: what the hub served cannot be read for what it is
    certificateRefused, // the hub's certificate is not trusted
    hubSilent,          // the hub could not be reached, or did not answer in time
    notOnHub,           // the hub has no such repository or file, or refuses it
    other,
};

// The kind of `error`: a HubError by its case and the transfer failure it carries; anything else
// is other.
HubFailureKind hubFailureKind(const std::exception& error);

} // namespace platform
