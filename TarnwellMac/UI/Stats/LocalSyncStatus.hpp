#pragma once

#include <cstdint>
#include <string>

namespace tarnwell {

// The state of the Insights screen's on-demand upload.
struct LocalSyncStatus {
    enum class Kind { idle, syncing, completed, error, disabled };

    Kind kind = Kind::idle;
    std::int64_t accepted = 0; // completed: the records the service accepted
    std::string message;       // error, disabled

    static LocalSyncStatus idle() { return {}; }
    static LocalSyncStatus syncing() { return {.kind = Kind::syncing}; }
    static LocalSyncStatus completed(std::int64_t accepted) { return {.kind = Kind::completed, .accepted = accepted}; }
    static LocalSyncStatus error(std::string message) { return {.kind = Kind::error, .message = std::move(message)}; }
    static LocalSyncStatus disabled(std::string message)
    {
        return {.kind = Kind::disabled, .message = std::move(message)};
    }

    friend bool operator==(const LocalSyncStatus&, const LocalSyncStatus&) = default;
};

} // namespace tarnwell
