/*
 * Each method holds the one mutex for its whole map access, so threads never see a half-made
 * change. An entry lives from its first set until remove.
 */
#include "BrackenCore/EarlyStopActor.hpp"

namespace bracken {

void EarlyStopActor::set(bool value, const platform::Uuid& uuid)
{
    const std::lock_guard lock(mutex_);
    // Overwrites an earlier flag for the same UUID, so the last call wins.
    shouldStop_.insert_or_assign(uuid, value);
}

bool EarlyStopActor::get(const platform::Uuid& uuid) const
{
    const std::lock_guard lock(mutex_);
    const auto found = shouldStop_.find(uuid);
    return found != shouldStop_.end() && found->second;
}

std::optional<bool> EarlyStopActor::remove(const platform::Uuid& uuid)
{
    const std::lock_guard lock(mutex_);
    const auto found = shouldStop_.find(uuid);
    if (found == shouldStop_.end()) return std::nullopt;
    const bool value = found->second;
    shouldStop_.erase(found);
    return value;
}

} // namespace bracken
