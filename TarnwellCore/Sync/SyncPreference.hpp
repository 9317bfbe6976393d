#pragma once

#include <cstdint>

namespace tarnwell {

// The server's history-sync preference of the identity: whether its history may be uploaded, and
// when that last changed.
struct SyncPreference {
    bool enabled = true;
    std::int64_t updatedAt = 0; // milliseconds since 1970, as the server keeps it

    friend bool operator==(const SyncPreference&, const SyncPreference&) = default;
};

} // namespace tarnwell
