#pragma once

#include "Platform/Foundation/Uuid.hpp"

#include <map>
#include <mutex>
#include <optional>

namespace bracken {

// One stop flag per decoding window, keyed by the window's UUID, so that a progress callback
// running elsewhere can end a decode loop. Safe to use from any thread.
class EarlyStopActor {
public:
    void set(bool value, const platform::Uuid& uuid);
    // False when `uuid` has no entry.
    bool get(const platform::Uuid& uuid) const;
    // The removed value, or nothing when there was no entry.
    std::optional<bool> remove(const platform::Uuid& uuid);

private:
    mutable std::mutex mutex_;
    std::map<platform::Uuid, bool> shouldStop_;
};

} // namespace bracken
